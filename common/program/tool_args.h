// What every tool of the project does first with its command line: --help
// shows the usage on standard output and ends with status 0, and an option
// the tool does not know is refused, named, with status 2.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kiv::tool {

constexpr int kHelpStatus = 0;
constexpr int kRefusedStatus = 2;

inline bool isOption(const char* arg) { return arg[0] == '-' && arg[1] != '\0'; }

[[noreturn]] inline void showHelp(const char* usage) {
    std::fputs(usage, stdout);
    std::exit(kHelpStatus);
}

[[noreturn]] inline void refuseOption(const char* program, const char* option, const char* usage) {
    std::fprintf(stderr, "%s: unknown option: %s\n%s", program, option, usage);
    std::exit(kRefusedStatus);
}

// For a tool whose leading arguments are positional: an option in first
// place is either --help or refused.
inline void checkFirst(int argc, char** argv, const char* program, const char* usage) {
    if (argc < 2 || !isOption(argv[1])) return;
    if (std::strcmp(argv[1], "--help") == 0) showHelp(usage);
    refuseOption(program, argv[1], usage);
}

[[noreturn]] inline void refuseValue(const char* program, const char* option, const char* value, const char* usage) {
    std::fprintf(stderr, "%s: invalid value for %s: %s\n%s", program, option, value, usage);
    std::exit(kRefusedStatus);
}

// What getopt_long returned for argv[optind - 1] when it refused it (the
// option string starts with ':', so that a missing value reads ':'), said
// the way every tool says it.
[[noreturn]] inline void refuseGetopt(int code, char** argv, const char* program, const char* usage) {
    if (code == ':') {
        std::fprintf(stderr, "%s: option %s needs a value\n%s", program, argv[optind - 1], usage);
        std::exit(kRefusedStatus);
    }
    refuseOption(program, argv[optind - 1], usage);
}

// A whole decimal number within [low, high]; anything else is refused.
inline long numberIn(const char* program, const char* option, const char* text, long low, long high,
                     const char* usage) {
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < low || value > high)
        refuseValue(program, option, text, usage);
    return value;
}

}  // namespace kiv::tool
