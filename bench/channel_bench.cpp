// Channel benchmark, two comparisons in one run, each against the same
// exchanges made by a bare system-call loop against a FIFO echo server:
//
//  - single: N IOCTL_ZR_DIAGNOSTICS exchanges through Myioctl against
//    kivser-sim;
//  - calibration: N/12 whole calibration series (fetch the previous
//    calibration, install the new one, the five NVRAM packet pairs) through
//    saveCurrentCalibration, writecaldata and writeNvram.
//
// The two take turns, one exchange (or series) each, and the ratio is the
// median of each channel exchange's time over the bare one made next to it;
// it is meant to stay within 1.15. The medians of each are printed too
// (microseconds per exchange, per series).
//
// Every exchange wakes the other side. Where the scheduler puts the two
// sides decides its cost more than anything either side does: a pair split
// across CPUs pays for a wake-up on another CPU each time, a pair on one
// CPU for a switch, and left to the scheduler the two pairs of one run may
// land differently (ratios from 0.2 to 5 on a busy 2-CPU machine). So the
// benchmark places them itself: every process of both measurements on one
// CPU, then every client on one CPU and every server on another.
//
//   channel_bench [N]     (default 20000)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bare_exchange.h"
#include "calibration/calibration.h"
#include "calibration/nvram.h"
#include "driver/channel.h"
#include "driver/driver_hold.h"
#include "driver/paths.h"
#include "driver/records.h"
#include "program/tool_args.h"
#include "state/runstate.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDefaultExchanges = 20000;
constexpr int kWarmUp = 500;

// A child process, stopped and reaped when the owner goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

// Starts kivser-sim under `root` and returns once it reports ready.
pid_t startSimulator(const std::string& root) {
    const std::string scenario = root + "/scenario.txt";
    // A TX-7: stores its calibration with the five-step packet sequence.
    std::ofstream(scenario) << "touchscreen type=32\n";
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ready[1], STDOUT_FILENO);
        close(ready[0]);
        const std::string sim = std::string(ZALKO_BIN_DIR) + "/kivser-sim";
        execl(sim.c_str(), sim.c_str(), "--root", root.c_str(), "--scenario", scenario.c_str(), "--log",
              (root + "/sim.log").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string line;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    close(ready[0]);
    return line.find("ready") == std::string::npos ? -1 : pid;
}

double median(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct Contender {
    std::function<bool()> exchange;
    std::vector<double> samples;
};

// Runs the two in turn, one exchange (or series) each, so that whatever
// else the machine does weighs on the two alike. False when an exchange
// failed.
bool timeInTurn(int count, Contender& a, Contender& b) {
    const int warmUp = std::min(kWarmUp, count);
    for (Contender* c : {&a, &b})
        for (int i = 0; i < warmUp; ++i)
            if (!c->exchange()) return false;
    for (int i = 0; i < count; ++i) {
        for (Contender* c : {&a, &b}) {
            const auto begin = Clock::now();
            if (!c->exchange()) return false;
            c->samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
        }
    }
    return true;
}

// The median of a's time over b's for the exchanges made one after the
// other: a change of load within the run touches both of a pair, and the
// median leaves out the pairs that a preemption split.
double medianRatio(const Contender& a, const Contender& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.samples.size(); ++i) ratios.push_back(a.samples[i] / b.samples[i]);
    return median(ratios);
}

// The worked 1920 x 1080 pass: three targets and touches whose calibration
// passes the spread test, on a touchscreen that stores to NVRAM.
void prepareCalibrationPass() {
    TouchScreenCount = 1;
    TouchScreenIndex = 0;
    touch[0].nvramFlag = 1;
    storeToNVRAM = 1;
    VideoScreenCount = 1;
    VideoScreenNum = 0;
    video[0] = VideoScreenRecord{0, 0, 0, 1920, 1080};
    xyTargetLocation[0] = {240, 135};
    xyTargetLocation[1] = {1680, 945};
    xyTargetLocation[2] = {1680, 135};
    xyTargetTouchLocation[0] = {500, 600};
    xyTargetTouchLocation[1] = {3600, 3500};
    xyTargetTouchLocation[2] = {3550, 620};
}

// The record lengths of one calibration series, in the order it sends them.
std::vector<std::size_t> calibrationSeriesLengths() {
    std::vector<std::size_t> lengths{kiv::caldata::kSize, kiv::caldata::kSize};
    lengths.insert(lengths.end(), 10, kiv::tunewire::kSize);
    return lengths;
}

struct Result {
    double channel;  // median, microseconds
    double bare;
    double ratio;  // of each channel exchange to the bare one made next
};

// Where the two sides of every exchange run.
struct Placement {
    int client;  // this program
    int server;  // kivser-sim and the echo server
};

// The CPUs this program may run on, lowest first.
std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

// Binds `pid` (0: this program) to `cpu`, and so every process it starts after.
bool bindTo(pid_t pid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// Times `channel` against the same exchanges, of the given record lengths,
// made by the bare loop against an echo server in `bareDir` on `serverCpu`.
bool compare(const std::string& bareDir, int serverCpu, int rounds, const std::function<bool()>& channelExchange,
             const std::vector<std::size_t>& lengths, Result& result) {
    const std::string cmd = bareDir + "/cmd_fifo";
    const std::string rsp = bareDir + "/rsp_fifo";
    std::filesystem::create_directories(bareDir);
    mkfifo(cmd.c_str(), 0600);
    mkfifo(rsp.c_str(), 0600);
    Child echo(bench::startEchoServer(cmd, rsp));
    if (echo.pid() < 0 || !bindTo(echo.pid(), serverCpu)) return false;
    std::vector<unsigned char> record(kiv::enumts::kSize);
    Contender channel{channelExchange, {}};
    Contender bare{[&] {
                       for (std::size_t length : lengths)
                           if (!bench::bareExchange(cmd, rsp, record.data(), length)) return false;
                       return true;
                   },
                   {}};
    if (!timeInTurn(rounds, channel, bare)) return false;
    result = {median(channel.samples), median(bare.samples), medianRatio(channel, bare)};
    return true;
}

struct PassResult {
    Result single;
    Result calibration;
};

// Both comparisons with the sides placed as `where` says, under `dir`.
// Prints why and returns false when something failed.
bool runPass(const std::string& dir, const Placement& where, int count, int series, PassResult& out) {
    if (!bindTo(0, where.client)) {
        std::fprintf(stderr, "channel_bench: cannot bind to CPU %d\n", where.client);
        return false;
    }
    const std::string simRoot = dir + "/sim";
    std::filesystem::create_directories(simRoot);
    Child sim(startSimulator(simRoot));
    if (sim.pid() < 0 || !bindTo(sim.pid(), where.server)) {
        std::fprintf(stderr, "channel_bench: kivser-sim did not start\n");
        return false;
    }
    setenv(kiv::paths::kRootVariable, simRoot.c_str(), 1);
    kiv::DiagnosticsRequest request;
    const auto diagnostics = [&request] {
        request.set(kiv::header::direction, kiv::kDirectionGet);
        request.set(kiv::header::touchIndex, std::uint16_t{0});
        return Myioctl(kiv::Command::Diagnostics, request) == 0;
    };
    // A failed request ends the program inside these calls; each call
    // that returns has had its answer.
    const auto calibrationSeries = [] {
        saveCurrentCalibration();
        writecaldata(1920, 1080);
        writeNvram();
        return true;
    };
    prepareCalibrationPass();
    // As a run does: the inventory and each pass hold the driver, so
    // every exchange also clears out stale answers first.
    kiv::DriverHold hold;
    const bool completed =
        compare(dir + "/single", where.server, count, diagnostics, {kiv::diag::kSize}, out.single) &&
        compare(dir + "/series", where.server, series, calibrationSeries, calibrationSeriesLengths(), out.calibration);
    if (!completed) std::fprintf(stderr, "channel_bench: an exchange failed\n");
    return completed;
}

void report(const char* what, const Result& r) {
    std::printf("%s\n", what);
    std::printf("  through the channel against kivser-sim: median %.2f us\n", r.channel);
    std::printf("  bare loop against echo:                 median %.2f us\n", r.bare);
    std::printf("  ratio: %.3f (median of the exchanges made one after the other; target 1.15 or less)\n", r.ratio);
}

void reportPass(const PassResult& r, int count, int series) {
    char what[160];
    std::snprintf(what, sizeof what, "single exchange: %d of %zu bytes (IOCTL_ZR_DIAGNOSTICS)", count,
                  kiv::diag::kSize);
    report(what, r.single);
    std::snprintf(what, sizeof what,
                  "calibration series: %d of 12 exchanges (CALDATA get and set, 5 Tunewire packet pairs)",
                  series);
    report(what, r.calibration);
}

}  // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: channel_bench [N]     (N exchanges, 12 or more, default 20000)\n";
    kiv::tool::checkFirst(argc, argv, "channel_bench", kUsage);
    constexpr long kMaxExchanges = 100000000;
    const int count = argc > 1
                          ? static_cast<int>(kiv::tool::numberIn("channel_bench", "N", argv[1], 12, kMaxExchanges, kUsage))
                          : kDefaultExchanges;
    const int series = count / static_cast<int>(calibrationSeriesLengths().size());
    const std::vector<int> cpus = allowedCpus();
    if (cpus.empty()) {
        std::fprintf(stderr, "channel_bench: cannot tell which CPUs it may use\n");
        return 1;
    }
    char pattern[] = "/tmp/channel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string base = pattern;

    const Placement together{cpus.back(), cpus.back()};
    std::printf("Every process of both sides on CPU %d (the ratios hold within about 5%% from run to run,\n"
                "on a busy machine too):\n",
                together.client);
    PassResult result{};
    bool completed = runPass(base + "/together", together, count, series, result);
    if (completed) reportPass(result, count, series);
    if (completed && cpus.size() > 1) {
        const Placement apart{cpus.back(), cpus.front()};
        std::printf("\nClients on CPU %d, servers on CPU %d, as where the driver has a CPU of its own (every\n"
                    "exchange also waits for wake-ups across CPUs, which the machine's other work delays):\n",
                    apart.client, apart.server);
        completed = runPass(base + "/apart", apart, count, series, result);
        if (completed) reportPass(result, count, series);
    }
    std::filesystem::remove_all(base);
    return completed ? 0 : 1;
}
