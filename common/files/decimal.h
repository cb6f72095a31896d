// Reading a decimal integer the way the C library's "%d" and atoi do, but
// defined for every input: a number too large for an int saturates instead
// of wrapping, and says so.
#pragma once

namespace kiv {

// Leading white space, one optional sign, then digits up to the first other
// character. Stores the value, clamped to INT_MIN..INT_MAX, and returns the
// text after the digits; returns nullptr and stores nothing when no digit
// follows the sign. `outOfRange`, when given, tells whether it was clamped.
const char* scanDecimal(const char* text, int& value, bool* outOfRange = nullptr);

}  // namespace kiv
