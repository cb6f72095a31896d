// Preloaded into a program under test, to make the disk slow: its first
// fsync waits until a byte comes through the named pipe ZALKO_SYNC_GATE,
// as a sync on a busy or failing disk can take any time. Every other call
// goes through at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> gHeldOnce{false};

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

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    const char* gate = std::getenv("ZALKO_SYNC_GATE");
    if (gate != nullptr && !gHeldOnce.exchange(true)) awaitByte(gate);
    return real(fd);
}
