// Collecting the touches of a calibration pass through the driver.
#pragma once

#include <array>
#include <cstdint>

#include "driver/records.h"
#include "state/device_types.h"

// Waits for the touch on target gTargetCnt and records it.
void gettouch();

// Single-touch controller: one touch on target 1 stands for all three.
void ComputeAllTouchPoints(std::uint16_t rawX, std::uint16_t rawY);

// Ends the pending touch wait (full utility, from the Escape-key monitor).
int cancelGetTouch();

namespace kiv::capture {

// Controller type code of the TX-11, which needs one touch only ('z').
constexpr std::uint8_t kSingleTouchType = 122;

// The request for the touch on target `targetCount`, ready for the channel.
void fillGetPointsRequest(GetPointsRequest& request, int touchScreenIndex, int targetCount,
                          int timeoutSeconds);

// Whether `touch` repeats `previous`: within the spread test's bound on
// both axes, as a bounced or doubled touch lies.
bool repeats(const TargetPoint& previous, const TargetPoint& touch);

// Whether the touchscreen at `index` has the single-touch controller; an
// index outside the table never has.
bool isSingleTouch(int index);

// The three raw points that stand for a single-touch controller's one touch.
// Raw 2047 counts as the low side, with everything up to 2046.
std::array<TargetPoint, 3> singleTouchPoints(std::uint16_t rawX, std::uint16_t rawY);

}  // namespace kiv::capture
