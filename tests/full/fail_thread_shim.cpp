// Preloaded into a program under test: thread creation number
// ZALKO_FAIL_THREAD (from 1) fails as it does when the system has no thread
// to give; every other one goes through.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<int> calls{0};
    const char* failing = std::getenv("ZALKO_FAIL_THREAD");
    if (failing != nullptr && ++calls == std::atoi(failing)) return EAGAIN;
    return real(thread, attributes, body, argument);
}
