// Computing, installing and putting back a touchscreen's calibration.
#pragma once

#include <cstdint>

// The swap flag for three raw touches: 1 when the axes are swapped.
int Calibration_test(std::int64_t p1x, std::int64_t p1y, std::int64_t p2x, std::int64_t p2y,
                     std::int64_t p3x, std::int64_t p3y);

// Computes the calibration of the pass into tmpCalData and sends it; -1,
// with nothing sent, when the touches span nothing on an axis.
int writecaldata(int width, int height);

// Fetches the touchscreen's current calibration into tmpCalData1.
int saveCurrentCalibration();

// Sends tmpCalData1 back to the driver.
int restorePreviousCalibration();
