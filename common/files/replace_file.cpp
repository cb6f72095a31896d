#include "files/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "driver/paths.h"
#include "state/run_end.h"

namespace kiv {
namespace {

constexpr const char* kCopySuffix = ".zalko-new";
// Each attempt to take the copy either takes it, fails, or finds that
// another run took or removed it meanwhile; a run that loses this often
// is up against something that is no run of ours.
constexpr int kTakeAttempts = 100;
// A file that did not exist before gets the usual mode of a file under /etc.
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPermissionBits = 07777;
constexpr mode_t kCopyMode = 0600;

// The copy is made 0600; the replacement keeps the old file's mode so that
// whoever could read the file before still can.
int applyMode(int fd, const std::string& path) {
    struct stat old {};
    const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & kPermissionBits) : kNewFileMode;
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

// Writes the whole content from the file's start; 0 or the errno value.
int writeAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// The rename is only durable once the directory entry is on disk too. A
// failure here loses nothing that is not already in place, so it is ignored.
void syncDirectory(const std::string& path) {
    const int fd = open(paths::directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// The file open at `fd` still stands at `copyPath`: nobody removed or
// replaced it since it was opened.
bool stillNamed(int fd, const std::string& copyPath) {
    struct stat opened {};
    struct stat named {};
    return fstat(fd, &opened) == 0 && lstat(copyPath.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

int lockWaiting(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return errno;
    return 0;
}

// Whatever stands at the copy's name when a run wants to make it: another
// run's copy, waited for until it has taken its file's place, or what a
// run that died left, which goes. 0 once the name may be tried again.
int clearCopyName(const std::string& copyPath) {
    struct stat info {};
    if (lstat(copyPath.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
    // Only regular files are ever made there: anything else is nobody's
    // copy, and goes if it can.
    if (!S_ISREG(info.st_mode)) return unlink(copyPath.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    const int fd = open(copyPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ELOOP ? 0 : errno;
    int error = lockWaiting(fd);
    // Locked and still at its name: its writer went without finishing.
    if (error == 0 && stillNamed(fd, copyPath) && unlink(copyPath.c_str()) != 0 && errno != ENOENT) error = errno;
    close(fd);
    return error;
}

int readLink(const std::string& path, std::string& text) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) >= sizeof buffer) return ENAMETOOLONG;
    text.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

}  // namespace

int followLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0;; ++hop) {
        struct stat info {};
        // Nothing at the path itself is a file still to be made, and any
        // other failure there is the rewrite's to meet; nothing past a link
        // is a dangling link.
        if (lstat(target.c_str(), &info) != 0) return hop == 0 ? 0 : errno;
        if (!S_ISLNK(info.st_mode)) return 0;
        if (hop == kMaxLinkHops) return ELOOP;
        std::string link;
        const int error = readLink(target, link);
        if (error != 0) return error;
        target = link[0] == '/' ? link : paths::directoryOf(target) + "/" + link;
    }
}

// The cut comes after the write, so a file written in place is never seen
// empty.
int writeSyncAndClose(int fd, const std::string& content) {
    int error = writeAll(fd, content);
    if (error == 0 && ftruncate(fd, static_cast<off_t>(content.size())) != 0) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

std::string copyPathFor(const std::string& path) { return path + kCopySuffix; }

ReplacementCopy::ReplacementCopy(const std::string& path, const std::string& copyPath)
    : path_(path), copyPath_(copyPath) {
    for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
        switch (makeCopy()) {
            case Taken::Held: return;
            case Taken::Failed: return;
            case Taken::Again: break;
        }
    }
    error_ = EBUSY;
}

ReplacementCopy::~ReplacementCopy() { discard(); }

// A copy is made only where nothing stands, never opened through what
// stands at its name, and locked before anyone else may take it for a
// leftover. From here until it takes the file's place or goes, the run's
// end waits for it or removes it.
ReplacementCopy::Taken ReplacementCopy::makeCopy() {
    settling_.emplace();
    fd_ = open(copyPath_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, kCopyMode);
    if (fd_ < 0) {
        const int error = errno;
        settling_.reset();
        if (error != EEXIST) {
            error_ = error;
            return Taken::Failed;
        }
        error_ = clearCopyName(copyPath_);
        return error_ == 0 ? Taken::Again : Taken::Failed;
    }
    runend::removeAtEnd(copyPath_.c_str());
    // Only a run that took it for a leftover can hold it now, and that run
    // has removed it by the time the lock comes.
    if (lockWaiting(fd_) == 0 && stillNamed(fd_, copyPath_)) {
        ours_ = true;
        return Taken::Held;
    }
    runend::letGoAtEnd(copyPath_.c_str());
    close(fd_);
    fd_ = -1;
    settling_.reset();
    return Taken::Again;
}

// The copy goes, if it is still ours, and with it the lock and the wait
// of the run's end.
void ReplacementCopy::discard() {
    if (ours_) unlink(copyPath_.c_str());
    ours_ = false;
    runend::letGoAtEnd(copyPath_.c_str());
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    settling_.reset();
}

int ReplacementCopy::write(const std::string& content) {
    if (!ours_) return error_ != 0 ? error_ : EBADF;
    int error = applyMode(fd_, path_);
    // The lock goes with the descriptor: it stays open until the copy has
    // taken the file's place.
    if (error == 0) error = writeAll(fd_, content);
    if (error == 0 && ftruncate(fd_, static_cast<off_t>(content.size())) != 0) error = errno;
    if (error == 0 && fsync(fd_) != 0) error = errno;
    if (error != 0) discard();
    written_ = error == 0;
    return error;
}

int ReplacementCopy::install() {
    if (!ours_ || !written_) return error_ != 0 ? error_ : EBADF;
    // Once renamed, the name is the file's: nothing may remove it. An end
    // between the two leaves a whole copy, for the next run to remove.
    runend::letGoAtEnd(copyPath_.c_str());
    if (std::rename(copyPath_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        discard();
        return error;
    }
    ours_ = false;
    syncDirectory(path_);
    discard();
    return 0;
}

int replaceFileContents(const std::string& path, const std::string& content) {
    // The copy lives in the same directory so that the rename stays on one
    // file system and is atomic.
    ReplacementCopy copy(path, copyPathFor(path));
    if (copy.error() != 0) return copy.error();
    if (const int error = copy.write(content); error != 0) return error;
    return copy.install();
}

int overwriteFileContents(const std::string& path, const std::string& content) {
    // Never creates the file, and never waits in an open of a named pipe.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return EINVAL;
    }
    return writeSyncAndClose(fd, content);
}

}  // namespace kiv
