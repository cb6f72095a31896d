// Pictures of the screen as PNG files (libpng, deflate-compressed), with the
// title of the window they show kept in the file's text, since without a
// window manager no title bar draws it.
#pragma once

#include <optional>
#include <string>

#include "picture/picture.h"

namespace kiv::picture {

// The text key under which a picture's window title is kept.
constexpr const char* kTitleKey = "Title";

// The picture as the bytes of a PNG file; a non-empty title goes into a
// text chunk. Empty when it cannot be encoded.
std::optional<std::string> encodePng(const Picture& picture, const std::string& title = "");

// Writes the picture in place (a tool's scratch file); false when the file
// cannot be written.
bool savePng(const Picture& picture, const std::string& path, const std::string& title = "");

struct PngFile {
    Picture picture;
    std::string title;  // empty when the file keeps none
};

// Decodes a PNG file of 8-bit RGB or RGBA pixels; empty when it does not decode.
std::optional<PngFile> loadPng(const std::string& path);

}  // namespace kiv::picture
