// The driver's main work: a touch that no touch wait takes moves the X
// pointer to where the touchscreen's calibration puts it and clicks
// button 1 there.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "calibration_map.h"
#include "pointer_source.h"

namespace sim {

// A video screen as the utilities number them: its area in root
// coordinates and the X screen that shows it.
struct VideoScreenPlace {
    VideoArea area;
    int xScreen = 0;
};

struct PointerMove {
    std::int64_t videoScreen;
    int xScreen;
    Pixel at;
    bool factory;  // no calibration installed: the factory's map applied
};

// Where the pointer goes for a raw touch of a touchscreen. With a
// calibration installed, its map and the X screen of the video screen it
// names; with none (all zero), the factory's map over the touchscreen's
// associated video screen, or video screen 0 when it has none. Empty when
// the calibration maps nothing or there is no video screen to map onto.
std::optional<PointerMove> pointerMove(const kiv::CalDataRecord& installed, std::uint64_t associatedVideoScreen,
                                       RawPoint raw, const std::vector<VideoScreenPlace>& screens);

class PointerOutput {
public:
    // Clicks through the connection on which presses are read, so that its
    // own presses are known as such.
    explicit PointerOutput(PointerSource& source) : source_(source) {}

    // The display's video screens as they are now.
    std::vector<VideoScreenPlace> videoScreens() const;
    // Moves the pointer to `at` on X screen `xScreen`, presses and releases
    // button 1 there, and returns once the X server has done it.
    void click(int xScreen, Pixel at);

private:
    PointerSource& source_;
};

}  // namespace sim
