// Collecting the touches of a calibration pass through the driver.
#pragma once

#include <cstdint>

// Waits for the touch on target gTargetCnt and records it.
void gettouch();

// Single-touch controller: one touch on target 1 stands for all three.
void ComputeAllTouchPoints(std::uint16_t rawX, std::uint16_t rawY);

// Ends the pending touch wait (full utility, from the Escape-key monitor).
int cancelGetTouch();
