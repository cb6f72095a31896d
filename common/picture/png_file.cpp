/*
 * Converts between pictures in memory and PNG files that carry a title. Saving goes through
 * encodePng, which flattens the pixels to RGB bytes and has writeRows encode them into a memory
 * stream, so that savePng only stores finished bytes. Loading takes two passes over the file:
 * readTitle fetches the text, then libpng's simplified reader decodes the pixels.
 */
#include "picture/png_file.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kiv::picture {

namespace {

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File openFile(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode), std::fclose); }

// Errors come back as a failed call, not as text on standard error.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// libpng reports its errors by longjmp: what it works on is made before the
// jump point and owned by the caller.
bool writeRows(FILE* file, const Picture& picture, png_bytep* rows, const std::string& title) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    // setjmp gives 0 when first reached and non-zero when an error jumps back, so one branch
    // cleans up for both cases. Neither png nor info is reassigned after this point, which keeps
    // their values valid after a jump.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<png_charp>(kTitleKey);
    text.text = const_cast<png_charp>(title.c_str());
    if (!title.empty()) png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The title kept in the text chunks ahead of the pixels.
bool readTitle(FILE* file, std::string& title) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    // Stops at the first pixel data, so a title stored after the pixels is not found.
    png_read_info(png, info);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i)
        if (std::string(texts[i].key) == kTitleKey) title.assign(texts[i].text, texts[i].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

std::optional<std::string> encodePng(const Picture& picture, const std::string& title) {
    std::vector<png_byte> bytes;
    bytes.reserve(picture.pixels.size() * 3);
    // Each cast keeps the low eight bits: 0x123456 becomes 0x12, 0x34, 0x56.
    for (const std::uint32_t p : picture.pixels)
        bytes.insert(bytes.end(), {static_cast<png_byte>(p >> 16), static_cast<png_byte>(p >> 8),
                                   static_cast<png_byte>(p)});
    // The rows point into bytes, which must not grow or go away until the encoding is done.
    std::vector<png_bytep> rows;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) rows.push_back(bytes.data() + static_cast<std::size_t>(y) * stride);
    // Encoded in memory: whoever stores it decides how the file is replaced.
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* memory = open_memstream(&buffer, &size);
    if (memory == nullptr) return std::nullopt;
    const bool encoded = writeRows(memory, picture, rows.data(), title);
    // Closing the stream brings buffer and size up to date, so it has to come before they are
    // read; the buffer stays allocated and is freed here.
    std::fclose(memory);
    std::optional<std::string> out;
    if (encoded) out.emplace(buffer, size);
    std::free(buffer);
    return out;
}

bool savePng(const Picture& picture, const std::string& path, const std::string& title) {
    const std::optional<std::string> bytes = encodePng(picture, title);
    if (!bytes) return false;
    // The flush is checked too, since fwrite may only have filled the stdio buffer and a full disk
    // would show up later.
    const File file = openFile(path, "wb");
    return file && std::fwrite(bytes->data(), 1, bytes->size(), file.get()) == bytes->size() &&
           std::fflush(file.get()) == 0;
}

std::optional<PngFile> loadPng(const std::string& path) {
    PngFile out;
    const File file = openFile(path, "rb");
    if (!file || !readTitle(file.get(), out.title)) return std::nullopt;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Opens the file anew by its path, because readTitle has already moved the first stream past
    // the header.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    out.picture.width = static_cast<int>(image.width);
    out.picture.height = static_cast<int>(image.height);
    // Three bytes make one pixel, the reverse of encodePng: 0x12, 0x34, 0x56 become 0x123456.
    for (std::size_t at = 0; at + 2 < bytes.size(); at += 3)
        out.picture.pixels.push_back(static_cast<std::uint32_t>(bytes[at]) << 16 |
                                     static_cast<std::uint32_t>(bytes[at + 1]) << 8 | bytes[at + 2]);
    return out;
}

}  // namespace kiv::picture
