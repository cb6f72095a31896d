// kivser-sim: the touch driver simulator. See README.md.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "association_file.h"
#include "driver/paths.h"
#include "driver_pipes.h"
#include "finger_input.h"
#include "pointer_output.h"
#include "pointer_source.h"
#include "program/tool_args.h"
#include "scenario.h"
#include "served_pipes.h"
#include "server.h"
#include "stop_signals.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;  // also a scenario that cannot be used
constexpr const char* kUsage =
    "usage: kivser-sim --root DIR --scenario FILE --log FILE [--display NAME [--fingers FIFO]]\n"
    "                  [--driver-style KEY=VALUE[,KEY=VALUE...]]\n"
    "       kivser-sim --version\n";
constexpr mode_t kLogMode = 0644;

// Empty strings stand for options not given, so an empty argument to --root counts as a missing
// one. style is optional instead: an empty --driver-style is passed on and refused by
// parseStyleList.
struct Options {
    std::string root;
    std::string scenario;
    std::string log;
    std::string display;  // where pointer presses become touches; none when empty
    std::string fingers;  // the finger pipe; none when empty (needs a display)
    std::optional<std::string> style;  // KEY=VALUE[,KEY=VALUE...], over the scenario's `driver` lines
};

// getopt_long returns these values. Starting at 1, they stay clear of its -1 for the end and of
// the '?' and ':' it returns for errors.
enum Key { kRoot = 1, kScenario, kLog, kDisplay, kFingers, kStyle, kHelp, kVersion };

const option kOptions[] = {
    {"root", required_argument, nullptr, kRoot},
    {"scenario", required_argument, nullptr, kScenario},
    {"log", required_argument, nullptr, kLog},
    {"display", required_argument, nullptr, kDisplay},
    {"fingers", required_argument, nullptr, kFingers},
    {"driver-style", required_argument, nullptr, kStyle},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

bool parseOptions(int argc, char** argv, Options& options) {
    // getopt's own messages are switched off because refuseGetopt deals with the errors.
    opterr = 0;
    for (;;) {
        // The plus sign stops at the first word that is no option; the colon after it makes a
        // missing argument come back as ':' instead of '?'.
        const int key = getopt_long(argc, argv, "+:", kOptions, nullptr);
        switch (key) {
            case -1:
                // Words left over after the options are refused as well: optind reaches argc only
                // when getopt_long has used them all.
                return optind == argc && !options.root.empty() && !options.scenario.empty() &&
                       !options.log.empty() && (options.fingers.empty() || !options.display.empty());
            case kRoot: options.root = optarg; break;
            case kScenario: options.scenario = optarg; break;
            case kLog: options.log = optarg; break;
            case kDisplay: options.display = optarg; break;
            case kFingers: options.fingers = optarg; break;
            case kStyle: options.style = optarg; break;
            // This case has no break: showHelp has to end the program, or control would run on
            // into the version output.
            case kHelp: kiv::tool::showHelp(kUsage);
            case kVersion:
                std::printf("kivser-sim %s\n", ZALKO_VERSION);
                std::exit(kExitOk);
            default: kiv::tool::refuseGetopt(key, argv, "kivser-sim", kUsage);
        }
    }
}

// A stop takes the finger pipe away with the driver's, when it was made here.
std::vector<std::string> withFingerPipe(std::vector<std::string> pipes, const sim::FingerInput& fingers) {
    // madePipes is empty for a pipe that was taken over or never opened, so a stop leaves a pipe
    // alone that someone else made.
    for (const std::string& made : fingers.madePipes()) pipes.push_back(made);
    return pipes;
}

int serve(const Options& options, sim::Scenario scenario) {
    // Each run starts with an empty log, and O_APPEND puts every write at the current end of the
    // file.
    const int logFd = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kLogMode);
    if (logFd < 0) {
        std::fprintf(stderr, "kivser-sim: cannot open the log %s: %s\n", options.log.c_str(), std::strerror(errno));
        return kExitFailure;
    }
    if (scenario.associationsFromFile) sim::applyAssociationFile(scenario, options.root + kiv::paths::kMonToCom);
    std::string error;
    sim::PointerSource pointer;
    if (!options.display.empty() && !pointer.open(options.display, error)) {
        std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    sim::PointerOutput output(pointer);
    // Blocked before the first directory or pipe is made: a stop before armStopSignals has the
    // list of names would leave them behind. On the failure returns below, the destructors of
    // pipes and fingers remove what was made.
    sim::blockStopSignals();
    sim::DriverPipes pipes(options.root);
    sim::FingerInput fingers;
    // A driver that makes its pipes late has only its directory at ready.
    const bool pipesLate = scenario.style.makeDelay() > 0;
    const bool made = pipesLate ? pipes.createDirectories(error) : pipes.create(error);
    if (!made || (!options.fingers.empty() && !fingers.open(options.fingers, error))) {
        std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    // Late pipes are not in madePipes yet, so their paths are handed over in advance; a stop can
    // then remove them whenever they appear.
    sim::armStopSignals(withFingerPipe(pipesLate ? pipes.pipePaths() : pipes.madePipes(), fingers),
                        pipes.madeDirectories());
    sim::ServedPipes served(pipes, scenario.style, logFd);
    if (!served.start(error)) {
        std::fprintf(stderr, "kivser-sim: %s\n", error.c_str());
        return kExitFailure;
    }
    std::printf("kivser-sim: ready\n");
    // Without the flush, a parent that reads stdout through a pipe could wait for the ready line
    // while it sits in the buffer.
    std::fflush(stdout);

    // scenario is moved from here on and must not be read below. The objects that server is given
    // by address or reference are declared before it, so they outlive it.
    sim::Server server(std::move(scenario), served, sim::Descriptors{logFd});
    server.whenVanishing([&pipes] { pipes.unlinkPipes(); });
    if (!options.display.empty()) {
        server.takePointerFrom(&pointer);
        server.clickThrough(&output);
    }
    if (!options.fingers.empty()) server.takeFingersFrom(&fingers);
    server.run();
    // No stop may remove the pipes any more: they go as on a stop, or stay
    // as after a crash, as the fault that ended the service says.
    sim::blockStopSignals();
    const sim::Fault* ending = server.endedBy();
    // Only an Exit fault that keeps its pipes counts as a crash; any other ending cleans up.
    const bool crashed = ending != nullptr && ending->kind == sim::Fault::Kind::Exit &&
                         ending->pipes == sim::Fault::Pipes::Keep;
    // The names go before the descriptors, as on a stop: no client opens a
    // pipe that nothing reads any more.
    if (!crashed) pipes.unlinkPipes();
    served.closeAll();
    // Empties the lists that the destructor of pipes works from, which would otherwise delete the
    // pipes and directories. A finger pipe made here still goes, through its own destructor.
    if (crashed) pipes.leaveBehind();
    // An ending that the scenario asked for by a fault is a success; a service that ended without
    // one has failed.
    return ending == nullptr ? kExitFailure : kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    sim::Scenario scenario;
    try {
        scenario = sim::loadScenario(options.scenario);
        // The command line wins key by key: a scenario with gap=50 and lock=1 under --driver-style
        // gap=0 runs with gap 0 and keeps the lock.
        if (options.style) scenario.style = sim::mergeStyles(scenario.style, sim::parseStyleList(*options.style));
    } catch (const sim::StyleError& e) {
        std::fprintf(stderr, "kivser-sim: --driver-style: %s\n", e.what());
        return kExitUsage;
    } catch (const sim::ScenarioError& e) {
        // The line number is printed only when it is positive; otherwise the message names just
        // the file.
        if (e.line() > 0)
            std::fprintf(stderr, "kivser-sim: %s:%d: %s\n", options.scenario.c_str(), e.line(), e.what());
        else
            std::fprintf(stderr, "kivser-sim: %s: %s\n", options.scenario.c_str(), e.what());
        return kExitUsage;
    }
    return serve(options, std::move(scenario));
}
