// The one way a failed driver request ends a calibration pass.
#pragma once

// Reports the failed request with perror and the request's text, then ends
// the program with the request-failed status.
[[noreturn]] void failRequest(const char* text);

namespace kiv {
class DriverHold;
}
// The lock that gives a pass the driver cannot be taken: says why and ends
// the program as a failed request does.
[[noreturn]] void failHold(const kiv::DriverHold& hold);
