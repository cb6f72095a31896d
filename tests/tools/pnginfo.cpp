// kiv-pnginfo: decodes PNG pictures of the screen and says what they hold,
// one line each, so that scripts can check a picture without an image tool:
//
//   kiv-pnginfo FILE...
//   FILE: WIDTHxHEIGHT colours=N title=TITLE
//
// N counts distinct colours up to 256 ("256" means at least that many);
// TITLE is the window title kept in the file, empty when there is none.
// Exits 1 when a file does not decode.
#include <cstdio>
#include <set>

#include "picture/png_file.h"
#include "program/tool_args.h"

namespace {

constexpr const char* kUsage = "usage: kiv-pnginfo FILE...\n";
constexpr std::size_t kColourCap = 256;

std::size_t colours(const kiv::picture::Picture& picture) {
    std::set<std::uint32_t> seen;
    for (const std::uint32_t p : picture.pixels) {
        seen.insert(p);
        if (seen.size() == kColourCap) break;
    }
    return seen.size();
}

}  // namespace

int main(int argc, char** argv) {
    kiv::tool::checkFirst(argc, argv, "kiv-pnginfo", kUsage);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return kiv::tool::kRefusedStatus;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(argv[i]);
        if (!png) {
            std::fprintf(stderr, "kiv-pnginfo: %s: not a PNG picture that decodes\n", argv[i]);
            status = 1;
            continue;
        }
        std::printf("%s: %dx%d colours=%zu title=%s\n", argv[i], png->picture.width, png->picture.height,
                    colours(png->picture), png->title.c_str());
    }
    return status;
}
