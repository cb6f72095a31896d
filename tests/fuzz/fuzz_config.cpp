// The configuration rewrite. Whatever config.txt holds, the rewrite keeps
// every piece without a key byte for byte, turns each key piece into its
// key line, reads back as the new resolution, and replaces the file on
// disk whole, never leaving it missing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/paths.h"
#include "files/pieces.h"
#include "fuzz_support.h"
#include "resolution_sync.h"
#include "resolution_text.h"

namespace {

using namespace kiv::resolution;

bool holds(std::string_view piece, const char* key) { return piece.find(key) != std::string_view::npos; }

// An empty file and one that cannot be opened both come back as "".
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Walks the pieces of the input and of the output side by side.
void checkRewrite(std::string_view content, int width, int height, const std::string& out) {
    // Offset in `out` where the current piece's rewrite has to start; it moves by the expected
    // length, which may differ from the piece's own.
    std::size_t at = 0;
    bool anyWidth = false;
    bool heightAlone = false;
    kiv::forEachPiece(content, kPieceLength, [&](std::string_view piece) {
        fuzz::require(piece.size() <= kPieceLength, "a piece is at most 255 bytes");
        std::string expected(piece);
        // Width is looked for first, so a piece with both keys becomes the width line alone. The
        // whole piece goes, with any text around the key, and the new line ends in a newline even
        // if the piece had none.
        if (holds(piece, kKeyWidth)) {
            expected = std::string(kKeyWidth) + std::to_string(width) + "\n";
            anyWidth = true;
        } else if (holds(piece, kKeyHeight)) {
            expected = std::string(kKeyHeight) + std::to_string(height) + "\n";
            heightAlone = true;
        }
        fuzz::require(out.compare(at, expected.size(), expected) == 0, "each piece rewritten or kept whole");
        at += expected.size();
    });
    // With each piece matched in turn, this leaves no room for a tail: content without keys comes
    // out unchanged, and empty content stays empty.
    fuzz::require(at == out.size(), "nothing added");

    int readWidth = -1;
    int readHeight = -1;
    readRecorded(out, readWidth, readHeight);
    if (anyWidth) fuzz::require(readWidth == width, "the new width reads back");
    if (heightAlone) fuzz::require(readHeight == height, "the new height reads back");
}

void checkFileRewrite(const std::string& content, int width, int height, const std::string& expected) {
    const std::string config = kiv::paths::config();
    {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the rewrite opens it.
        std::ofstream(config, std::ios::binary | std::ios::trunc) << content;
    }
    fuzz::require(UpdateScreenResolutionToConfigFile(width, height) == 0, "the rewrite succeeds");
    fuzz::require(readAll(config) == expected, "the file holds the rewrite");
    fuzz::require(access(kiv::paths::configTemp().c_str(), F_OK) != 0, "no copy is left behind");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    fuzz::useScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // FuzzedDataProvider takes integers from the end of the input, so the file's content is the
    // front of it and the last bytes give the sizes, which may be negative.
    const int width = in.ConsumeIntegral<int>();
    const int height = in.ConsumeIntegral<int>();
    const std::string content = in.ConsumeRemainingBytesAsString();

    int recordedWidth = kDefaultWidth;
    int recordedHeight = kDefaultHeight;
    // Nothing is required of these values; the call lets the reader meet the raw bytes, while
    // checkRewrite gives it only rewritten text.
    readRecorded(content, recordedWidth, recordedHeight);

    const std::string out = withResolution(content, width, height);
    checkRewrite(content, width, height, out);
    checkFileRewrite(content, width, height, out);
    return 0;
}
