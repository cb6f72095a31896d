// Preloaded into a program under test, to make the disk slow, as a busy or
// failing disk can be for any time:
// - with ZALKO_SYNC_GATE, its first fsync waits until a byte comes through
//   that named pipe;
// - with ZALKO_WRITE_GATE, its first write to a regular file (not standard
//   input, output or error) puts half of the bytes down, then waits for a
//   byte through that named pipe and returns the short count, as a write
//   cut short does; with ZALKO_WRITE_GATE_SUFFIX too, only the first write to
//   a file whose path ends so (other files, such as a history appended
//   first, go through).
// Every other call goes through at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> gSyncHeld{false};
std::atomic<bool> gWriteHeld{false};

// Someone opening the gate only to look whether it has a reader gives an
// end of file, not a byte: the wait goes on.
void awaitByte(const char* gate) {
    for (;;) {
        const int fd = open(gate, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char byte = 0;
        const ssize_t n = read(fd, &byte, 1);
        close(fd);
        if (n == 1) return;
    }
}

bool pathEndsWith(int fd, const char* suffix) {
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
    const size_t length = std::strlen(suffix);
    return n >= 0 && static_cast<size_t>(n) >= length && std::strcmp(path + n - length, suffix) == 0;
}

// The first write to a regular file, when a gate asks for one to be held.
bool holdsThisWrite(int fd, size_t count) {
    const char* gate = std::getenv("ZALKO_WRITE_GATE");
    if (gate == nullptr || fd <= STDERR_FILENO || count < 2) return false;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const char* suffix = std::getenv("ZALKO_WRITE_GATE_SUFFIX");
    if (suffix != nullptr && !pathEndsWith(fd, suffix)) return false;
    return !gWriteHeld.exchange(true);
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    const char* gate = std::getenv("ZALKO_SYNC_GATE");
    if (gate != nullptr && !gSyncHeld.exchange(true)) awaitByte(gate);
    return real(fd);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (!holdsThisWrite(fd, count)) return real(fd, bytes, count);
    const ssize_t half = real(fd, bytes, count / 2);
    awaitByte(std::getenv("ZALKO_WRITE_GATE"));
    return half;
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
    static const auto real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
    if (!holdsThisWrite(fd, count)) return real(fd, bytes, count, offset);
    const ssize_t half = real(fd, bytes, count / 2, offset);
    awaitByte(std::getenv("ZALKO_WRITE_GATE"));
    return half;
}

extern "C" ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
    return pwrite(fd, bytes, count, offset);
}
