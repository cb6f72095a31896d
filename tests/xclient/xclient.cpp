#include "xclient.h"

#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>

#include <array>
#include <fstream>

#include "screen/target_layout.h"

namespace xclient {

std::optional<Window> findTargetWindow(Display* display, int screen) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, RootWindow(display, screen), &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    // The last child is the top of the stack: a newer target window wins.
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.override_redirect && attributes.map_state == IsViewable && attributes.c_class == InputOutput)
            found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
}

namespace {

std::optional<Window> searchByTitle(Display* display, Window window, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = title == name;
        XFree(name);
        if (match) return window;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) found = searchByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

std::optional<Window> findByTitle(Display* display, const std::string& title, int screen) {
    XSync(display, False);
    return searchByTitle(display, RootWindow(display, screen), title);
}

Rect headAt(Display* display, int x, int y) {
    Rect head{0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0)};
    int count = 0;
    XineramaScreenInfo* screens = XineramaQueryScreens(display, &count);
    for (int i = 0; i < count; ++i) {
        const XineramaScreenInfo& s = screens[i];
        if (x >= s.x_org && x < s.x_org + s.width && y >= s.y_org && y < s.y_org + s.height)
            head = {s.x_org, s.y_org, s.width, s.height};
    }
    if (screens != nullptr) XFree(screens);
    return head;
}

Rect geometry(Display* display, Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return {attributes.x, attributes.y, attributes.width, attributes.height};
}

Point targetCentre(int target, const Rect& window) {
    const kiv::target::Centre centre =
        kiv::target::centre(target, static_cast<unsigned>(window.width), static_cast<unsigned>(window.height));
    return {window.x + static_cast<int>(centre.x), window.y + static_cast<int>(centre.y)};
}

void clickAt(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, 0, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void pressKey(Display* display, const char* keysymName) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

Picture capture(Display* display, const Rect& area, int screen) {
    Picture picture;
    XImage* image = XGetImage(display, RootWindow(display, screen), area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    picture.width = area.width;
    picture.height = area.height;
    picture.pixels.resize(static_cast<std::size_t>(area.width) * area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            picture.pixels[static_cast<std::size_t>(y) * area.width + x] =
                static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return picture;
}

namespace {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::ofstream& file, const char* type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> out;
    putBig32(out, static_cast<std::uint32_t>(body.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    putBig32(out, crc32(typed.data(), typed.size()));
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

// A zlib stream of stored blocks: no compression library needed.
std::vector<std::uint8_t> storedZlib(const std::vector<std::uint8_t>& raw) {
    constexpr std::size_t kBlock = 65535;
    std::vector<std::uint8_t> out{0x78, 0x01};
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (std::size_t at = 0; at < raw.size() || at == 0; at += kBlock) {
        const std::size_t length = std::min(kBlock, raw.size() - at);
        const bool last = at + length >= raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(length));
        out.push_back(static_cast<std::uint8_t>(length >> 8));
        out.push_back(static_cast<std::uint8_t>(~length));
        out.push_back(static_cast<std::uint8_t>(~length >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + length));
        if (last) break;
    }
    putBig32(out, (b << 16) | a);
    return out;
}

}  // namespace

bool savePng(const Picture& picture, const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    static constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file.write(reinterpret_cast<const char*>(kSignature.data()), kSignature.size());
    std::vector<std::uint8_t> header;
    putBig32(header, static_cast<std::uint32_t>(picture.width));
    putBig32(header, static_cast<std::uint32_t>(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    chunk(file, "IHDR", header);
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(picture.height) * (1 + 3 * picture.width));
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < picture.width; ++x) {
            const std::uint32_t p = picture.at(x, y);
            raw.insert(raw.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                   static_cast<std::uint8_t>(p)});
        }
    }
    chunk(file, "IDAT", storedZlib(raw));
    chunk(file, "IEND", {});
    return static_cast<bool>(file);
}

}  // namespace xclient
