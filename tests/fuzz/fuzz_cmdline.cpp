// The command line: the input is the argument vector, arguments separated
// by NUL bytes. Whatever the arguments, the parse ends with one mode chosen
// and a timeout in range, or with the status of help or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "program/cmdline.h"
#include "state/messages.h"
#include "state/runstate.h"

namespace {
constexpr std::size_t kMaxArguments = 16;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments{"zalko"};
    std::string current;
    for (std::size_t i = 0; i < size && arguments.size() < kMaxArguments; ++i) {
        if (data[i] == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (arguments.size() < kMaxArguments) arguments.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    for (const kiv::Utility utility : {kiv::Utility::Full, kiv::Utility::Lite}) {
        gUtility = utility;
        storeToNVRAM = 0;
        viewDevices = 0;
        const std::optional<int> status = kiv::parseArguments(static_cast<int>(arguments.size()), argv.data());
        fuzz::require(calibrateAllScreens + calibrateByTouchscreen + calibrateByVideoscreen == 1,
                      "exactly one calibration mode");
        if (status) {
            fuzz::require(*status == kiv::exitstatus::kOk || *status == kiv::exitstatus::kUsage,
                          "a stop ends with status 0 or 2");
        } else {
            fuzz::require(CalTargetTimeout >= 0 && CalTargetTimeout <= 300, "the timeout is in range");
        }
    }
    return 0;
}
