// What every tool of the project does first with its command line: --help
// shows the usage on standard output and ends with status 0, and an option
// the tool does not know is refused, named, with status 2.
#pragma once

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

}  // namespace kiv::tool
