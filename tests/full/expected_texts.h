// What the full utility shows, as its tests expect to find it: the titles
// of its dialogs, the lines it says, and the colour of its target window.
// Written out here rather than taken from the utility, so that a changed
// text fails the tests.
#pragma once

#include <cstdint>

namespace testsupport {

constexpr const char* kAcceptTitle = "Kivotec:     Accept Calibration";
constexpr const char* kWrongTitle = "Kivotec:     Wrong Calibration";
constexpr const char* kEscapeLine = "Detected the Escape Key. Terminating current screen calibration.\n";
constexpr const char* kNvramLine =
    "Calibration data to be stored in Touchscreen NVRAM (Non-Volatile Memory) if it exists.\n";
constexpr std::uint32_t kWhite = 0xFFFFFF;

}  // namespace testsupport
