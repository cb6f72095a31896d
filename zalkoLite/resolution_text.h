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

// From the output of xrandr | grep " connected ": in the first piece holding
// "connected ", the first blank-separated token from there on that holds an
// "x", read as "%dx%d". 0 when such a token was found, whatever its reading
// gave; -1 when there is none.
int readConnectedSize(std::string_view output, int& width, int& height);

}  // namespace kiv::resolution
