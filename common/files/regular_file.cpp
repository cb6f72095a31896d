#include "files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kiv {
namespace {

constexpr std::size_t kReadChunk = 4096;

// Closes the descriptor on every path out of the read.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

FileRead unreadable(std::string& reason, const char* why) {
    reason = why;
    return FileRead::Unreadable;
}

}  // namespace

FileRead readRegularFile(const std::string& path, std::string& content, std::string& reason) {
    content.clear();
    // O_NONBLOCK: opening a named pipe for reading would otherwise wait for
    // a writer. It changes nothing for a regular file.
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        reason = std::strerror(error);
        return error == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) return unreadable(reason, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return unreadable(reason, text::kNotRegularFile);

    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n == 0) return FileRead::Read;
        if (n < 0) {
            if (errno == EINTR) continue;
            content.clear();
            return unreadable(reason, std::strerror(errno));
        }
        content.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace kiv
