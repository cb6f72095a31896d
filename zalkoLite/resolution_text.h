// The text side of the display resolution sync, apart from any file or
// command: the recorded resolution read from config.txt's contents, the
// contents rewritten with a new one, and the size read from xrandr's output.
#pragma once

#include <string>
#include <string_view>

namespace kiv::resolution {

// The file and the command output are read in pieces of this many bytes: a
// line with its line feed, or the next stretch of a longer line.
constexpr std::size_t kPieceLength = 255;

constexpr const char* kKeyWidth = "Resolution_X=";
constexpr const char* kKeyHeight = "Resolution_Y=";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 1024;

// Where a piece holds a key, the decimal right after it becomes the value;
// a later piece overrides an earlier one. Values that cannot be read leave
// what was there (the caller's defaults).
void readRecorded(std::string_view content, int& width, int& height);

// The contents with every piece that holds "Resolution_X=" replaced by the
// line "Resolution_X=<width>\n", and then every piece that holds
// "Resolution_Y=" by "Resolution_Y=<height>\n". Every other piece is kept
// byte for byte.
std::string withResolution(std::string_view content, int width, int height);

// From the output of xrandr | grep " connected ": the size of the first
// connected output that reports one. In each piece holding "connected ", the
// first blank-separated token from there on of the form "<W>x<H>..." (plain
// digits, both above 0 and within int) is the size. 0 with the size stored;
// -1, storing nothing, when no connected output reports a size (none is
// connected, or all are switched off).
int readConnectedSize(std::string_view output, int& width, int& height);

}  // namespace kiv::resolution
