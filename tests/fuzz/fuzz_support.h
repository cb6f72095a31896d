// What the fuzz targets share: quiet standard output, and a check that
// aborts, so that libFuzzer keeps the input that broke a property.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The parsers print their messages; a fuzz run has no use for them.
inline void silenceStandardOutput() {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

inline void require(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

}  // namespace fuzz
