// Computing, installing and putting back a touchscreen's calibration.
#pragma once

#include <cstdint>

// The swap flag for three raw touches: 1 when the axes are swapped.
int Calibration_test(std::int64_t p1x, std::int64_t p1y, std::int64_t p2x, std::int64_t p2y,
                     std::int64_t p3x, std::int64_t p3y);

// Computes the calibration of the pass into tmpCalData and sends it.
int writecaldata(int width, int height);

// Whether the touches of the pass span both raw axes; says why not when
// they do not. A calibration with a raw span of 0 would map every touch to
// one line of the screen: the pass is abandoned instead.
bool touchesSpanBothAxes();

// Fetches the touchscreen's current calibration into tmpCalData1.
int saveCurrentCalibration();

// Sends tmpCalData1 back to the driver.
int restorePreviousCalibration();
