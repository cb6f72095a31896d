// The simulator's finger pipe. Whatever bytes arrive, each line is either a
// finger within X's coordinates, which reads back the same when written as
// the pipe's own line, or a refusal that shows printing characters only, no
// longer than a line may be.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "finger_input.h"
#include "fuzz_support.h"

namespace {

// One pipe for the whole run, removed when the run ends.
sim::FingerInput& pipeUnderTest() {
    static sim::FingerInput input;
    static const bool opened = [] {
        std::string error;
        return input.open("/tmp/fuzz-fingers-" + std::to_string(getpid()), error);
    }();
    if (!opened) std::abort();
    return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sim::FingerInput& input = pipeUnderTest();
    // The closing line feed ends whatever line the input leaves open.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    bytes += '\n';
    std::size_t lineFeeds = 0;
    for (const char c : bytes) lineFeeds += c == '\n';
    std::size_t lines = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(input.fd(), bytes.data() + at, bytes.size() - at);
        fuzz::require(n > 0, "the pipe takes the input");
        at += static_cast<std::size_t>(n);
        for (const sim::FingerLine& line : input.takeLines()) {
            ++lines;
            if (line.finger) {
                fuzz::require(line.finger->x >= -32768 && line.finger->x <= 32767, "x within X's coordinates");
                fuzz::require(line.finger->y >= -32768 && line.finger->y <= 32767, "y within X's coordinates");
                const std::string again =
                    "touch x=" + std::to_string(line.finger->x) + " y=" + std::to_string(line.finger->y);
                const auto back = sim::parseFingerLine(again);
                fuzz::require(back && back->x == line.finger->x && back->y == line.finger->y, "a finger reads back");
                continue;
            }
            fuzz::require(line.refused.size() <= sim::FingerInput::kMaxLine + 3, "a refusal is one line's length");
            for (const char c : line.refused)
                fuzz::require(std::isprint(static_cast<unsigned char>(c)) != 0, "a refusal prints");
        }
    }
    fuzz::require(lines == lineFeeds, "one line per line feed");
    return 0;
}
