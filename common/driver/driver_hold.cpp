#include "driver/driver_hold.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>

#include "driver/channel.h"
#include "driver/paths.h"

namespace {

constexpr mode_t kDirectoryMode = 0755;
// Made so, then given the command pipe's owner and access.
constexpr mode_t kNewLockFileMode = 0600;
constexpr const char* kLocksTable = "/proc/locks";
// While a run waits for another, it says so again this often.
constexpr auto kWaitingRepeat = std::chrono::minutes(1);

// Main thread only: the holds are taken and given back there. The flag is
// read by every thread that makes an exchange.
int gDepth = 0;
int gLockFd = -1;
std::atomic<bool> gHeld{false};
bool gToldWaiting = false;
bool gToldNoLock = false;

// The result of trying to take the lock.
enum class Lock { Taken, Unusable, Refused };

// A directory that nobody but root and this run's own user can change: a
// lock in it cannot be planted, replaced or removed by anyone else.
bool trustedDirectory(const std::string& dir, std::string& why) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool owned = info.st_uid == 0 || info.st_uid == geteuid();
    if (!S_ISDIR(info.st_mode) || !owned || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = dir + " may be changed by other users";
        return false;
    }
    return true;
}

// The lock's directory, made where it is missing under a trusted parent
// (the package makes /run/kiv-ser at boot; root's run makes it otherwise).
bool lockDirectory(const std::string& dir, std::string& why) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0 && errno == ENOENT) {
        const std::string parent = kiv::paths::directoryOf(dir);
        if (parent != dir && !lockDirectory(parent, why)) return false;
        if (mkdir(dir.c_str(), kDirectoryMode) != 0 && errno != EEXIST) {
            why = "cannot make " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return trustedDirectory(dir, why);
}

// Read access for exactly the classes of users who may write the pipe: a
// lock needs no more, and nobody who cannot use the driver can hold it.
mode_t lockModeFor(mode_t pipeMode) {
    mode_t mode = 0;
    if (pipeMode & S_IWUSR) mode |= S_IRUSR;
    if (pipeMode & S_IWGRP) mode |= S_IRGRP;
    if (pipeMode & S_IWOTH) mode |= S_IROTH;
    return mode;
}

// The lock file follows the command pipe's owner, group and write bits,
// as far as this run may change them (root may; the owner may change the
// mode). A driver that is not there yet leaves the file as it is.
void followCommandPipe(int fd) {
    struct stat pipe {}, lock {};
    if (stat(kiv::paths::cmdFifo().c_str(), &pipe) != 0 || !S_ISFIFO(pipe.st_mode) || fstat(fd, &lock) != 0) return;
    if (geteuid() == 0 && (lock.st_uid != pipe.st_uid || lock.st_gid != pipe.st_gid))
        (void)!fchown(fd, pipe.st_uid, pipe.st_gid);
    const mode_t mode = lockModeFor(pipe.st_mode);
    if ((lock.st_mode & 07777) != mode && (geteuid() == 0 || lock.st_uid == geteuid())) (void)!fchmod(fd, mode);
}

// Opens the lock file, made if missing. Whatever else stands at its name
// (a link, a pipe, a directory) is refused, never followed or waited on,
// and nothing is ever written to it. A file this user may not open or
// make is no lock for this run.
Lock openLockFile(const std::string& path, int& fd, std::string& why) {
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd = open(path.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, kNewLockFileMode);
            if (fd < 0 && errno == EEXIST) continue;  // another run made it just now
        }
        if (fd < 0) {
            const int error = errno;
            why = error == ELOOP ? "it is a symbolic link" : std::strerror(error);
            return error == EACCES || error == EPERM || error == EROFS ? Lock::Unusable : Lock::Refused;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            followCommandPipe(fd);
            return Lock::Taken;
        }
        close(fd);
        fd = -1;
        why = "it is not a regular file";
        return Lock::Refused;
    }
    why = std::strerror(EEXIST);
    return Lock::Refused;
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

std::string userOf(pid_t pid) {
    struct stat info {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0) return "";
    if (const passwd* entry = getpwuid(info.st_uid)) return entry->pw_name;
    return std::to_string(info.st_uid);
}

void sayWaiting(int fd, const std::string& path) {
    const pid_t holder = holderOf(fd);
    const std::string program = holder > 0 ? programOf(holder) : "";
    if (program.empty()) {
        std::fprintf(stderr, kiv::text::kWaitingForDriver, path.c_str());
    } else {
        std::fprintf(stderr, kiv::text::kWaitingForDriverFormat, path.c_str(), program.c_str(),
                     static_cast<int>(holder), userOf(holder).c_str());
    }
    std::fflush(stderr);
}

// Waits for the lock without a time limit, saying so as the wait begins
// (the first wait of the run only) and once a minute while it lasts. The
// lock is waited for on a thread of its own, so that the run's own wait
// can wake for the reminder; nothing wakes in between.
bool waitForLock(int fd, const std::string& path, std::string& why) {
    if (!gToldWaiting) sayWaiting(fd, path);
    gToldWaiting = true;
    auto taken = std::async(std::launch::async, [fd] {
        int result;
        while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        return result == 0 ? 0 : errno;
    });
    while (taken.wait_for(kWaitingRepeat) == std::future_status::timeout) sayWaiting(fd, path);
    const int error = taken.get();
    if (error == 0) return true;
    why = std::strerror(error);
    return false;
}

void sayNoLock(const std::string& path, const std::string& why) {
    if (gToldNoLock) return;
    gToldNoLock = true;
    std::fprintf(stderr, kiv::text::kNoLockFormat, path.c_str(), why.c_str());
    std::fflush(stderr);
}

Lock lockDriver(int& fd, std::string& why) {
    const std::string path = kiv::paths::runLock();
    if (!lockDirectory(kiv::paths::directoryOf(path), why)) return Lock::Unusable;
    const Lock opened = openLockFile(path, fd, why);
    if (opened != Lock::Taken) return opened;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 || waitForLock(fd, path, why)) return Lock::Taken;
    close(fd);
    fd = -1;
    return Lock::Refused;
}

}  // namespace

namespace kiv {

DriverHold::DriverHold() {
    if (gDepth++ > 0) return;
    std::string why;
    const Lock lock = lockDriver(gLockFd, why);
    if (lock == Lock::Unusable) sayNoLock(paths::runLock(), why);
    if (lock == Lock::Refused) {
        char text[512];
        std::snprintf(text, sizeof text, text::kCannotLockFormat, paths::runLock().c_str(), why.c_str());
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
