// Channel benchmark: N request exchanges through Myioctl against kivser-sim,
// and the same N exchanges by a bare system-call loop against a FIFO echo
// server. Prints both medians (microseconds per exchange) and their ratio;
// the channel is meant to stay within 1.2 times the bare loop.
//
//   channel_bench [N]     (default 20000)
#include <fcntl.h>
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
#include "channel.h"
#include "paths.h"
#include "records.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDefaultExchanges = 20000;
constexpr int kWarmUp = 500;
constexpr int kBlock = 500;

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

double medianMicros(std::vector<double> samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct Contender {
    std::function<bool()> exchange;
    std::vector<double> samples;
};

// Runs both in alternating blocks, so that a change in machine load during
// the run weighs on both alike. False when an exchange failed.
bool timeAlternately(int count, Contender& a, Contender& b) {
    for (Contender* c : {&a, &b})
        for (int i = 0; i < kWarmUp; ++i)
            if (!c->exchange()) return false;
    for (int done = 0; done < count; done += kBlock) {
        for (Contender* c : {&a, &b}) {
            for (int i = done; i < std::min(count, done + kBlock); ++i) {
                const auto begin = Clock::now();
                if (!c->exchange()) return false;
                c->samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultExchanges;
    char pattern[] = "/tmp/channel-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string base = pattern;
    const std::string simRoot = base + "/sim";
    const std::string bareDir = base + "/bare";
    std::filesystem::create_directories(simRoot);
    std::filesystem::create_directories(bareDir);

    Contender channel, bare;
    bool completed = false;
    {
        Child sim(startSimulator(simRoot));
        if (sim.pid() < 0) {
            std::fprintf(stderr, "channel_bench: kivser-sim did not start\n");
            std::filesystem::remove_all(base);
            return 1;
        }
        setenv(kiv::paths::kRootVariable, simRoot.c_str(), 1);
        kiv::DiagnosticsRequest request;
        channel.exchange = [&request] {
            request.set(kiv::header::direction, kiv::kDirectionGet);
            request.set(kiv::header::touchIndex, std::uint16_t{0});
            return Myioctl(kiv::Command::Diagnostics, request) == 0;
        };

        const std::string cmd = bareDir + "/cmd_fifo";
        const std::string rsp = bareDir + "/rsp_fifo";
        mkfifo(cmd.c_str(), 0600);
        mkfifo(rsp.c_str(), 0600);
        Child echo(bench::startEchoServer(cmd, rsp, kiv::diag::kSize));
        kiv::DiagnosticsRequest record;
        bare.exchange = [&] { return bench::bareExchange(cmd, rsp, record.data(), record.kSize); };
        completed = timeAlternately(count, channel, bare);
    }
    std::filesystem::remove_all(base);
    if (!completed) {
        std::fprintf(stderr, "channel_bench: an exchange failed\n");
        return 1;
    }
    const double channelMedian = medianMicros(channel.samples);
    const double bareMedian = medianMicros(bare.samples);
    std::printf("exchanges: %d of %zu bytes (IOCTL_ZR_DIAGNOSTICS)\n", count, kiv::diag::kSize);
    std::printf("Myioctl against kivser-sim: median %.2f us\n", channelMedian);
    std::printf("bare loop against echo:     median %.2f us\n", bareMedian);
    std::printf("ratio: %.3f (target 1.2 or less)\n", channelMedian / bareMedian);
    return 0;
}
