// A Wayland compositor that a test starts headless, with Xwayland for the
// X programs under test: its own runtime directory, its own outputs, and its
// own screenshot tool to read back what it shows (grim for the wlroots
// family, weston's screenshooter for weston).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "support.h"

namespace testsupport {

class Compositor {
public:
    // weston's kiosk shell, with its pixman renderer or its GL one (which
    // real panels use; here Mesa's software rasterizer draws).
    enum class Kind { Cage, Sway, Weston, WestonGl };
    struct Head {
        int x, y, width, height;
    };

    // Starts the compositor and its Xwayland, ready for X clients of this
    // process's user when this returns. A compositor refuses to run as root:
    // under root it runs as the user nobody, who lets root's clients in.
    // Throws when it cannot start.
    explicit Compositor(Kind kind);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    static const char* name(Kind kind);
    static bool isWeston(Kind kind) { return kind == Kind::Weston || kind == Kind::WestonGl; }
    // Xwayland's display, ":N".
    const std::string& display() const { return display_; }
    // The outputs, left to right, as laid out in the X screen.
    const std::vector<Head>& heads() const { return heads_; }
    // The whole layout as the compositor shows it; an empty picture when
    // that fails.
    kiv::picture::Picture screenshot() const;
    // What the compositor said.
    std::string log() const;

private:
    void startWeston(const RunOptions& options, bool gl);
    kiv::picture::Picture screenshotOfWeston() const;

    Kind kind_;
    TempDir dir_;
    std::string runtime_;
    std::string wayland_;
    std::string display_;
    std::vector<Head> heads_;
    // The X server that weston shows its outputs on.
    std::unique_ptr<Xvfb> backing_;
    // Keeps the compositor's first client; closed after the compositor ends.
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    } hold_;
    std::unique_ptr<Running> run_;
};

// Pixels of the colour 0xRRGGBB in a rectangle of a picture, clipped to it.
int countPixels(const kiv::picture::Picture& picture, int x, int y, int width, int height, std::uint32_t rgb);

}  // namespace testsupport
