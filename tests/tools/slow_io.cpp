// Preloaded into a program by the fault campaign, to make the disk slow
// while a file is replaced: each fsync, and each write to a regular file,
// takes ZALKO_SLOW_FSYNC_MS or ZALKO_SLOW_WRITE_MS milliseconds longer. The
// C library's streams write through its own inner calls, so a stream open
// for writing on a regular file is slowed where it closes, before its
// buffer goes out. Writes to pipes and terminals (the driver's requests, the
// output) go through at once.
#include <dlfcn.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void pause(const char* variable) {
    const char* value = std::getenv(variable);
    const long ms = value != nullptr ? std::atol(value) : 0;
    if (ms <= 0) return;
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0) {
    }
}

bool regularFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    pause("ZALKO_SLOW_FSYNC_MS");
    return real(fd);
}

extern "C" ssize_t write(int fd, const void* data, size_t length) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (regularFile(fd)) pause("ZALKO_SLOW_WRITE_MS");
    return real(fd, data, length);
}

extern "C" int fclose(FILE* stream) {
    using Fclose = int (*)(FILE*);
    static const auto real = reinterpret_cast<Fclose>(dlsym(RTLD_NEXT, "fclose"));
    if (stream != nullptr && __fwritable(stream) && regularFile(fileno(stream))) pause("ZALKO_SLOW_WRITE_MS");
    return real(stream);
}
