#include "files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "driver/paths.h"

namespace kiv {
namespace {

constexpr const char* kTempSuffix = ".XXXXXX";
// A file that did not exist before gets the usual mode of a file under /etc.
constexpr mode_t kNewFileMode = 0644;
constexpr mode_t kPermissionBits = 07777;

// mkostemp creates the file 0600; the replacement keeps the old file's mode
// so that whoever could read the file before still can.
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

int replaceFileContents(const std::string& path, const std::string& content) {
    // The temporary file lives in the same directory so that the rename
    // stays on one file system and is atomic; mkostemp's O_EXCL never
    // follows a link planted at the name.
    const std::string pattern = path + kTempSuffix;
    std::vector<char> tempName(pattern.begin(), pattern.end());
    tempName.push_back('\0');
    const int fd = mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    int error = applyMode(fd, path);
    if (error != 0) {
        close(fd);
    } else {
        error = writeSyncAndClose(fd, content);
    }
    if (error == 0 && std::rename(tempName.data(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(tempName.data());
        return error;
    }
    syncDirectory(path);
    return 0;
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
