// What the fuzz targets share: quiet standard output and error, and a check that
// aborts, so that libFuzzer keeps the input that broke a property.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/paths.h"

namespace fuzz {

// The parsers print their messages; a fuzz run has no use for them.
inline void silenceStandardOutput() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// The code under test reports every failed request with perror, thousands
// of times a second: while one of these lives, the C library's standard
// error stream writes nowhere. The descriptor stays, so that a sanitizer
// still reports a fault that happens meanwhile.
class QuietStandardError {
public:
    QuietStandardError() : saved_(stderr) {
        static std::FILE* const null = std::fopen("/dev/null", "w");
        if (null == nullptr) std::abort();
        stderr = null;
    }
    ~QuietStandardError() { stderr = saved_; }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    std::FILE* saved_;
};

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// A fresh KIVSER_ROOT with the driver's configuration directory, for the
// targets that read or write its files; removed with them at exit. Syncing
// a file on a memory file system costs nothing.
inline void useScratchRoot() {
    static std::string root;
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/zalko-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    if (mkdir((root + "/etc").c_str(), 0755) != 0 || mkdir((root + "/etc/opt").c_str(), 0755) != 0 ||
        mkdir((root + "/etc/opt/kiv-ser").c_str(), 0755) != 0)
        std::abort();
    setenv(kiv::paths::kRootVariable, root.c_str(), 1);
    std::atexit([] {
        unlink(kiv::paths::config().c_str());
        unlink(kiv::paths::monToCom().c_str());
        for (const char* dir : {"/etc/opt/kiv-ser", "/etc/opt", "/etc", ""}) rmdir((root + dir).c_str());
    });
}

}  // namespace fuzz
