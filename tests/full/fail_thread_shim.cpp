// Preloaded into a program under test, to make its threads misbehave. Thread
// creations are counted from 1:
// - creation number ZALKO_FAIL_THREAD fails as it does when the system has no
//   thread to give;
// - creation number ZALKO_HOLD_THREAD makes its thread, whose body starts
//   only once a byte has come through the named pipe ZALKO_HOLD_GATE: a
//   thread as slow to start as the test wants;
// every other one goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

using Body = void* (*)(void*);

struct HeldStart {
    Body body;
    void* argument;
};

bool isCall(const char* variable, int call) {
    const char* value = std::getenv(variable);
    return value != nullptr && std::atoi(value) == call;
}

void* startThroughGate(void* held) {
    const HeldStart start = *static_cast<HeldStart*>(held);
    delete static_cast<HeldStart*>(held);
    const char* gate = std::getenv("ZALKO_HOLD_GATE");
    const int fd = gate != nullptr ? open(gate, O_RDONLY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        char byte;
        while (read(fd, &byte, 1) < 0 && errno == EINTR) {
        }
        close(fd);
    }
    return start.body(start.argument);
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, Body body, void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, Body, void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<int> calls{0};
    const int call = ++calls;
    if (isCall("ZALKO_FAIL_THREAD", call)) return EAGAIN;
    if (!isCall("ZALKO_HOLD_THREAD", call)) return real(thread, attributes, body, argument);
    auto* held = new HeldStart{body, argument};
    const int result = real(thread, attributes, startThroughGate, held);
    if (result != 0) delete held;
    return result;
}
