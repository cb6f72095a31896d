// The size that xrandr reports: any output, read in pieces, gives a size
// above 0 on both axes or a failure that leaves the size untouched.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "resolution_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int kUntouched = -7;
    int width = kUntouched;
    int height = kUntouched;
    const int result =
        kiv::resolution::readConnectedSize(std::string_view(reinterpret_cast<const char*>(data), size), width, height);
    fuzz::require(result == 0 || result == -1, "0 or -1");
    if (result != 0) fuzz::require(width == kUntouched && height == kUntouched, "a failure reads no size");
    if (result == 0) fuzz::require(width > 0 && height > 0, "a size is never 0 or negative");
    if (std::string_view(reinterpret_cast<const char*>(data), size).find("connected ") == std::string_view::npos)
        fuzz::require(result == -1, "no connected output, no size");
    return 0;
}
