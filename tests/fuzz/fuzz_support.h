// What the fuzz targets share: quiet standard output and error, and a check that
// aborts, so that libFuzzer keeps the input that broke a property.
#pragma once

#include <cstdio>
#include <cstdlib>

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

}  // namespace fuzz
