#include "driver/driver_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/channel.h"
#include "driver/paths.h"

namespace {

// The lock's directory is shared by every user, as /run/lock is; a file
// in it is made readable by all, since a lock needs no more.
constexpr mode_t kSharedDirectoryMode = 01777;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kLockFileMode = 0644;
constexpr const char* kLocksTable = "/proc/locks";

// Main thread only: the holds are taken and given back there. The flag is
// read by every thread that makes an exchange.
int gDepth = 0;
int gLockFd = -1;
std::atomic<bool> gHeld{false};
bool gToldWaiting = false;

// Makes the missing directories above the lock; the lock's own directory
// is shared by every user. Errors show when the lock is opened.
void makeDirectories(const std::string& dir, bool shared) {
    struct stat info {};
    if (dir.empty() || dir == "/" || lstat(dir.c_str(), &info) == 0) return;
    makeDirectories(kiv::paths::directoryOf(dir), false);
    if (mkdir(dir.c_str(), kDirectoryMode) == 0 && shared) chmod(dir.c_str(), kSharedDirectoryMode);
}

// Opens the lock file, made if missing. Whatever else stands at its name
// (a link, a pipe, a directory) is refused, never followed or waited on,
// and nothing is ever written to it: the lock needs read access alone, so
// an unprivileged listing can take it too.
int openLockFile(const std::string& path, std::string& error) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, kLockFileMode);
            if (fd < 0 && errno == EEXIST) continue;  // another run made it just now
            if (fd >= 0) fchmod(fd, kLockFileMode);
        }
        if (fd < 0) {
            error = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
            return -1;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
        close(fd);
        error = "it is not a regular file";
        return -1;
    }
    error = std::strerror(EEXIST);
    return -1;
}

// The process that holds the lock on the file open at `fd`, as the
// kernel's table of locks gives it; 0 when none is found. Read with stdio:
// the lite utility uses no C++ stream, whose locale set-up alone would add
// about 0.2 MB to its resident memory.
pid_t holderOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return 0;
    char file[64];
    std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::FILE* table = std::fopen(kLocksTable, "re");
    if (table == nullptr) return 0;
    pid_t holder = 0;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (holder == 0 && getline(&line, &capacity, table) != -1) {
        // "N: FLOCK  ADVISORY  WRITE PID MAJ:MIN:INODE 0 EOF"; waiters
        // have "->" after the number and hold nothing.
        char kind[8];
        int id = 0;
        char where[64];
        if (std::sscanf(line, "%*s %7s %*s %*s %d %63s", kind, &id, where) == 3 &&
            std::strcmp(kind, "FLOCK") == 0 && std::strcmp(where, file) == 0)
            holder = static_cast<pid_t>(id);
    }
    std::free(line);
    std::fclose(table);
    return holder;
}

std::string programOf(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::FILE* comm = std::fopen(path, "re");
    if (comm == nullptr) return "";
    char name[64] = "";
    if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
    std::fclose(comm);
    name[std::strcspn(name, "\n")] = '\0';
    return name;
}

void tellWaiting(int fd) {
    if (gToldWaiting) return;
    gToldWaiting = true;
    const pid_t holder = holderOf(fd);
    const std::string program = holder > 0 ? programOf(holder) : "";
    if (program.empty()) {
        std::fputs(kiv::text::kWaitingForDriver, stderr);
    } else {
        std::fprintf(stderr, kiv::text::kWaitingForDriverFormat, program.c_str(), static_cast<int>(holder));
    }
    std::fflush(stderr);
}

int lockDriver(std::string& error) {
    const std::string path = kiv::paths::runLock();
    makeDirectories(kiv::paths::directoryOf(path), true);
    const int fd = openLockFile(path, error);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    tellWaiting(fd);
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result == 0) return fd;
    error = std::strerror(errno);
    close(fd);
    return -1;
}

}  // namespace

namespace kiv {

DriverHold::DriverHold() {
    if (gDepth++ > 0) return;
    std::string reason;
    gLockFd = lockDriver(reason);
    if (gLockFd < 0) {
        char text[512];
        std::snprintf(text, sizeof text, text::kCannotLockFormat, paths::runLock().c_str(), reason.c_str());
        error_ = text;
    }
    gHeld.store(gLockFd >= 0);
}

DriverHold::~DriverHold() {
    if (--gDepth > 0) return;
    gHeld.store(false);
    channel::releaseHeldPipe();
    if (gLockFd >= 0) close(gLockFd);
    gLockFd = -1;
}

bool holdsDriver() { return gHeld.load(); }

}  // namespace kiv
