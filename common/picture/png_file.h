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

// Writes the picture; a non-empty title goes into a text chunk. False when
// the file cannot be written.
bool savePng(const Picture& picture, const std::string& path, const std::string& title = "");

struct PngFile {
    Picture picture;
    std::string title;  // empty when the file keeps none
};

// Decodes a PNG file of 8-bit RGB or RGBA pixels; empty when it does not decode.
std::optional<PngFile> loadPng(const std::string& path);

}  // namespace kiv::picture
