#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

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

// Writes, flushes and syncs through `fd`, which it closes in every case.
int writeAndClose(int fd, const std::string& content) {
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return error;
    }
    int error = 0;
    if (std::fwrite(content.data(), 1, content.size(), file) != content.size() || std::fflush(file) != 0 ||
        fsync(fileno(file)) != 0) {
        error = errno;
    }
    if (std::fclose(file) != 0 && error == 0) error = errno;
    return error;
}

// The rename is only durable once the directory entry is on disk too. A
// failure here loses nothing that is not already in place, so it is ignored.
void syncDirectory(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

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
        error = writeAndClose(fd, content);
    }
    if (error == 0 && std::rename(tempName.data(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(tempName.data());
        return error;
    }
    syncDirectory(path);
    return 0;
}

}  // namespace kiv
