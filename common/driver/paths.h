// Every fixed path of the system. KIVSER_ROOT, when set and non-empty,
// prefixes them all, so that a run can use a private directory tree.
#pragma once

#include <string>

namespace kiv::paths {

constexpr const char* kRootVariable = "KIVSER_ROOT";

constexpr const char* kCmdFifo = "/dev/kiv-ser/cmd_fifo";
constexpr const char* kRspFifo = "/dev/kiv-ser/rsp_fifo";
constexpr const char* kMonToCom = "/etc/opt/kiv-ser/MonToCom.txt";
constexpr const char* kConfig = "/etc/opt/kiv-ser/config.txt";
constexpr const char* kConfigTemp = "/etc/opt/kiv-ser/config1.txt";
constexpr const char* kControllerInfo = "/etc/opt/kiv-ser/ctr_info.txt";
// The utilities' own lock: one run at a time has the driver. Its directory
// is root's (the package makes it at boot), never shared with every user.
constexpr const char* kRunLock = "/run/kiv-ser/calibration.lock";
// The history of calibrations and verifications: the package's variable data.
constexpr const char* kHistory = "/var/opt/kiv-ser/history.txt";

// The fixed path as this run sees it.
std::string resolve(const char* fixedPath);

// The directory part of a path ("." for a bare name, "/" at the root).
std::string directoryOf(const std::string& path);

inline std::string cmdFifo() { return resolve(kCmdFifo); }
inline std::string rspFifo() { return resolve(kRspFifo); }
inline std::string monToCom() { return resolve(kMonToCom); }
inline std::string config() { return resolve(kConfig); }
inline std::string configTemp() { return resolve(kConfigTemp); }
inline std::string controllerInfo() { return resolve(kControllerInfo); }
inline std::string runLock() { return resolve(kRunLock); }
inline std::string history() { return resolve(kHistory); }

}  // namespace kiv::paths
