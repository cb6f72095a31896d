#include "driver_pipes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/paths.h"

namespace sim {
namespace {

constexpr mode_t kDirMode = 0755;
// Any local user runs the utilities against the simulator, as against the driver.
constexpr mode_t kPipeMode = 0666;

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

bool isFifo(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

// The same prefixing as the utilities' KIVSER_ROOT, with the root given here.
DriverPipes::DriverPipes(const std::string& root)
    : commandPath_(root + kiv::paths::kCmdFifo), responsePath_(root + kiv::paths::kRspFifo) {}

bool DriverPipes::create(std::string& error) { return createDirectories(error) && createPipes(error); }

bool DriverPipes::createDirectories(std::string& error) {
    return makeDirectories(parentOf(commandPath_), error) && makeDirectories(parentOf(responsePath_), error);
}

bool DriverPipes::createPipes(std::string& error) {
    return makePipe(commandPath_, error) && makePipe(responsePath_, error);
}

// The paths stay in madePipes_, so a stop still removes the new pipes.
bool DriverPipes::makeAnew(std::string& error) {
    for (const std::string* path : {&commandPath_, &responsePath_}) {
        unlink(path->c_str());
        if (mkfifo(path->c_str(), kPipeMode) != 0) {
            error = "cannot create the pipe " + *path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool DriverPipes::makeDirectories(const std::string& dir, std::string& error) {
    if (dir.empty()) return true;
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        error = dir + " is not a directory";
        return false;
    }
    if (!makeDirectories(parentOf(dir), error)) return false;
    if (mkdir(dir.c_str(), kDirMode) != 0 && errno != EEXIST) {
        error = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    madeDirs_.push_back(dir);
    return true;
}

// A pipe left behind by a simulator that was killed is taken over; any
// other file in its place is an error, never replaced.
bool DriverPipes::makePipe(const std::string& path, std::string& error) {
    if (mkfifo(path.c_str(), kPipeMode) == 0 || (errno == EEXIST && isFifo(path))) {
        if (std::find(madePipes_.begin(), madePipes_.end(), path) == madePipes_.end()) madePipes_.push_back(path);
        return true;
    }
    error = "cannot create the pipe " + path + ": " + std::strerror(errno);
    return false;
}

void DriverPipes::unlinkPipes() const {
    for (const std::string& path : madePipes_) unlink(path.c_str());
}

void DriverPipes::remove() {
    for (const std::string& path : madePipes_) unlink(path.c_str());
    madePipes_.clear();
    // Innermost first; a directory that others put files in stays.
    for (auto it = madeDirs_.rbegin(); it != madeDirs_.rend(); ++it) rmdir(it->c_str());
    madeDirs_.clear();
}

void DriverPipes::leaveBehind() {
    madePipes_.clear();
    madeDirs_.clear();
}

}  // namespace sim
