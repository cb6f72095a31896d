#include "compositor.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "picture/png_file.h"

namespace testsupport {

namespace {

// The file in the runtime directory where the compositor's first client
// writes Xwayland's display once root's clients may connect to it.
constexpr const char* kDisplayFile = "x-display";
constexpr int kStartLimitMs = 30000;

// The compositor's first client: lets the test's user in (a compositor
// started by root runs as nobody), says which display Xwayland has, and
// stays, since cage ends with its client, until the test lets go of the
// pipe it holds open (sway starts its clients outside its own process
// group, where the test's end of the compositor does not reach).
constexpr const char* kHoldPipe = "hold";
constexpr const char* kReporter =
    "#!/bin/sh\n"
    "xhost \"+si:localuser:$1\" >/dev/null 2>&1\n"
    "echo \"$DISPLAY\" >\"$XDG_RUNTIME_DIR/x-display.new\" && mv \"$XDG_RUNTIME_DIR/x-display.new\" "
    "\"$XDG_RUNTIME_DIR/x-display\"\n"
    "read -r _ <\"$XDG_RUNTIME_DIR/hold\"\n";

// Two heads of different sizes, side by side, as in the X desktop tests.
constexpr const char* kSwayConfig =
    "output HEADLESS-1 resolution 1024x768 position 0 0\n"
    "output HEADLESS-2 resolution 800x600 position 1024 0\n"
    "xwayland enable\n";
// cage lays out its outputs left to right at the headless backend's size.
constexpr int kCageWidth = 1280;
constexpr int kCageHeight = 720;

std::string userName() {
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr) throw std::runtime_error("this process's user has no name");
    return user->pw_name;
}

}  // namespace

const char* Compositor::name(Kind kind) { return kind == Kind::Cage ? "cage" : "sway"; }

Compositor::Compositor(Kind kind) {
    std::string why;
    const std::optional<Identity> identity = unprivilegedIdentity(why);
    if (!identity) throw std::runtime_error(why);
    runtime_ = dir_.file("run");
    makeDirs(runtime_);
    const std::string reporter = dir_.file("report-display");
    dir_.write("report-display", kReporter);
    chmod(reporter.c_str(), 0755);
    dir_.openToEveryone();
    chmod(runtime_.c_str(), 0700);
    if (chown(runtime_.c_str(), identity->uid, identity->gid) != 0) throw std::runtime_error("chown " + runtime_);
    const std::string hold = runtime_ + "/" + kHoldPipe;
    // Held open for writing (and reading, so that the open does not wait)
    // by this process alone: the reporter reads its end when it goes.
    if (mkfifo(hold.c_str(), 0600) != 0 || chown(hold.c_str(), identity->uid, identity->gid) != 0)
        throw std::runtime_error("mkfifo " + hold);
    hold_.fd = open(hold.c_str(), O_RDWR | O_CLOEXEC);
    if (hold_.fd < 0) throw std::runtime_error("open " + hold);

    RunOptions options;
    options.user = identity;
    options.timeoutSeconds = 3600;
    options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK"};
    options.env = {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + dir_.path(), "WLR_BACKENDS=headless",
                   "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
    std::vector<std::string> args;
    std::string program;
    if (kind == Kind::Cage) {
        program = "/usr/bin/cage";
        options.env.push_back("WLR_HEADLESS_OUTPUTS=2");
        args = {"-m", "extend", "--", reporter, userName()};
        heads_ = {{0, 0, kCageWidth, kCageHeight}, {kCageWidth, 0, kCageWidth, kCageHeight}};
    } else {
        program = "/usr/bin/sway";
        options.env.push_back("WLR_HEADLESS_OUTPUTS=2");
        dir_.write("sway.conf", std::string(kSwayConfig) + "exec " + reporter + " " + userName() + "\n");
        args = {"--config", dir_.file("sway.conf")};
        heads_ = {{0, 0, 1024, 768}, {1024, 0, 800, 600}};
    }
    run_ = std::make_unique<Running>(program, args, options);
    const std::string displayFile = runtime_ + "/" + kDisplayFile;
    if (!waitUntil([&] { return fileExists(displayFile) || kill(run_->pid(), 0) != 0; }, kStartLimitMs) ||
        !fileExists(displayFile))
        throw std::runtime_error(std::string(name(kind)) + " did not start: " + log());
    display_ = readFile(displayFile);
    while (!display_.empty() && display_.back() == '\n') display_.pop_back();
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
        const std::string file = entry.path().filename();
        if (file.rfind("wayland-", 0) == 0 && file.find(".lock") == std::string::npos) wayland_ = file;
    }
    if (display_.empty() || wayland_.empty())
        throw std::runtime_error(std::string(name(kind)) + " has no Xwayland: " + log());
}

Compositor::~Compositor() = default;

Compositor::Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

std::string Compositor::log() const { return run_ ? run_->err() + run_->out() : ""; }

kiv::picture::Picture Compositor::screenshot() const {
    const std::string path = dir_.file("screenshot.png");
    RunOptions options;
    options.env = {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + wayland_};
    if (runProgram("/usr/bin/grim", {path}, options).status != 0) return {};
    const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(path);
    return png ? png->picture : kiv::picture::Picture{};
}

int countPixels(const kiv::picture::Picture& picture, int x, int y, int width, int height, std::uint32_t rgb) {
    int count = 0;
    for (int row = std::max(0, y); row < std::min(picture.height, y + height); ++row)
        for (int column = std::max(0, x); column < std::min(picture.width, x + width); ++column)
            if ((picture.at(column, row) & 0xFFFFFF) == rgb) ++count;
    return count;
}

}  // namespace testsupport
