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
// weston 10 gives up on its Xwayland, and crashes, when the socket it
// wants in /tmp/.X11-unix is a stale file that another X server left
// there: it runs in a mount namespace with a fresh one. Clients reach its
// Xwayland through the abstract socket of the same name, and the lock file
// it leaves in /tmp keeps other X servers off that display. Its arguments:
// the user and group it runs as (- for this process's own, in a user
// namespace), then the command.
constexpr const char* kWestonLauncher =
    "mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || exit 1\n"
    "if [ \"$1\" = - ]; then shift; exec \"$@\"; fi\n"
    "uid=$1 gid=$2; shift 2\n"
    "exec setpriv --reuid=\"$uid\" --regid=\"$gid\" --clear-groups -- \"$@\"\n";
// weston runs on an Xvfb of its own, each output a window there: its
// headless backend has no seat, and without one the kiosk shell shows no
// window at all. --debug lets its screenshooter in.
constexpr int kWestonWidth = 1024;
constexpr int kWestonHeight = 768;
constexpr int kWestonOutputs = 2;
constexpr const char* kWestonListening = "xserver listening on display ";
// cage lays out its outputs left to right at the headless backend's size.
constexpr int kCageWidth = 1280;
constexpr int kCageHeight = 720;

std::string nameOf(uid_t uid) {
    const passwd* user = getpwuid(uid);
    if (user == nullptr) throw std::runtime_error("user " + std::to_string(uid) + " has no name");
    return user->pw_name;
}

std::string userName() { return nameOf(geteuid()); }

// Lets `user` into the X server at `display`, asking as `as` (this
// process's own user when empty), one the server already lets in.
void letIn(const std::string& display, const std::string& user, const std::optional<Identity>& as) {
    RunOptions options;
    options.user = as;
    options.env = {"DISPLAY=" + display};
    if (runProgram("/usr/bin/xhost", {"+si:localuser:" + user}, options).status != 0)
        throw std::runtime_error("the X server at " + display + " did not let " + user + " in");
}

// weston in a mount namespace of its own, as `identity` (when this process
// is root) or as this process's user in a user namespace.
std::vector<std::string> westonCommand(const Identity& identity, bool gl) {
    const bool root = geteuid() == 0;
    std::vector<std::string> command = {"/usr/bin/unshare"};
    if (!root) command.insert(command.end(), {"--user", "--map-root-user"});
    command.insert(command.end(), {"--mount", "--propagation", "private", "--"});
    command.insert(command.end(), {"/bin/sh", "-c", kWestonLauncher, "sh"});
    if (root)
        command.insert(command.end(), {std::to_string(identity.uid), std::to_string(identity.gid)});
    else
        command.push_back("-");
    command.insert(command.end(), {"/usr/bin/weston", "--backend=x11-backend.so",
                                   "--width=" + std::to_string(kWestonWidth),
                                   "--height=" + std::to_string(kWestonHeight),
                                   "--output-count=" + std::to_string(kWestonOutputs), "--shell=kiosk-shell.so",
                                   "--xwayland", "--debug", "--no-config"});
    if (!gl) command.push_back("--use-pixman");
    return command;
}

}  // namespace

const char* Compositor::name(Kind kind) {
    switch (kind) {
        case Kind::Cage: return "cage";
        case Kind::Sway: return "sway";
        case Kind::Weston: return "weston";
        case Kind::WestonGl: return "weston_gl";
    }
    return "";
}

Compositor::Compositor(Kind kind) : kind_(kind) {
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
    const bool weston = isWeston(kind);
    if (weston) {
        startWeston(options, kind == Kind::WestonGl);
    } else if (kind == Kind::Cage) {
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
    if (!weston) {
        run_ = std::make_unique<Running>(program, args, options);
        const std::string displayFile = runtime_ + "/" + kDisplayFile;
        if (!waitUntil([&] { return fileExists(displayFile) || kill(run_->pid(), 0) != 0; }, kStartLimitMs) ||
            !fileExists(displayFile))
            throw std::runtime_error(std::string(name(kind)) + " did not start: " + log());
        display_ = readFile(displayFile);
        while (!display_.empty() && display_.back() == '\n') display_.pop_back();
    }
    for (const auto& entry : std::filesystem::directory_iterator(runtime_)) {
        const std::string file = entry.path().filename();
        if (file.rfind("wayland-", 0) == 0 && file.find(".lock") == std::string::npos) wayland_ = file;
    }
    if (display_.empty() || wayland_.empty())
        throw std::runtime_error(std::string(name(kind)) + " has no Xwayland: " + log());
}

// weston has no client to start with its kiosk shell: the test lets
// its own user in once weston says where its Xwayland listens.
void Compositor::startWeston(const RunOptions& common, bool gl) {
    const Identity identity = *common.user;
    Xvfb::Options screen;
    screen.screens = {std::to_string(kWestonWidth * kWestonOutputs) + "x" + std::to_string(kWestonHeight) + "x24"};
    backing_ = std::make_unique<Xvfb>(screen);
    letIn(backing_->display(), nameOf(identity.uid), std::nullopt);
    for (int i = 0; i < kWestonOutputs; ++i) heads_.push_back({i * kWestonWidth, 0, kWestonWidth, kWestonHeight});

    RunOptions options = common;
    options.user.reset();
    options.env.push_back(backing_->displayEnv());
    std::vector<std::string> command = westonCommand(identity, gl);
    const std::string program = command.front();
    command.erase(command.begin());
    run_ = std::make_unique<Running>(program, command, options);
    std::size_t at = std::string::npos;
    waitUntil([&] { return (at = log().find(kWestonListening)) != std::string::npos || kill(run_->pid(), 0) != 0; },
              kStartLimitMs);
    if (at == std::string::npos) throw std::runtime_error("weston did not start: " + log());
    const std::string rest = log().substr(at + std::string(kWestonListening).size());
    display_ = rest.substr(0, rest.find('\n'));
    letIn(display_, userName(), identity);
}

Compositor::~Compositor() = default;

Compositor::Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

std::string Compositor::log() const { return run_ ? run_->err() + run_->out() : ""; }

kiv::picture::Picture Compositor::screenshot() const {
    if (isWeston(kind_)) return screenshotOfWeston();
    const std::string path = dir_.file("screenshot.png");
    RunOptions options;
    options.env = {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + wayland_};
    if (runProgram("/usr/bin/grim", {path}, options).status != 0) return {};
    const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(path);
    return png ? png->picture : kiv::picture::Picture{};
}

// The screenshooter names its picture by the time, in the directory it
// runs in.
kiv::picture::Picture Compositor::screenshotOfWeston() const {
    const std::string shots = dir_.file("shots");
    std::filesystem::remove_all(shots);
    makeDirs(shots);
    RunOptions options;
    options.env = {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + wayland_};
    if (runProgram("/bin/sh", {"-c", "cd \"$0\" && exec /usr/bin/weston-screenshooter", shots}, options).status != 0)
        return {};
    for (const auto& entry : std::filesystem::directory_iterator(shots)) {
        const std::optional<kiv::picture::PngFile> png = kiv::picture::loadPng(entry.path());
        if (png) return png->picture;
    }
    return {};
}

int countPixels(const kiv::picture::Picture& picture, int x, int y, int width, int height, std::uint32_t rgb) {
    int count = 0;
    for (int row = std::max(0, y); row < std::min(picture.height, y + height); ++row)
        for (int column = std::max(0, x); column < std::min(picture.width, x + width); ++column)
            if ((picture.at(column, row) & 0xFFFFFF) == rgb) ++count;
    return count;
}

}  // namespace testsupport
