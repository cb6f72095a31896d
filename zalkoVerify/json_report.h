// The run's results as one JSON document, for a machine to read: the man
// page gives its schema.
#pragma once

#include <string>
#include <vector>

#include "report.h"

namespace verify {

constexpr int kReportSchemaVersion = 1;

struct RunInfo {
    std::string time;  // UTC, 2026-12-01T09:30:00Z
    std::string host;
    std::string version;
};

// The document, a line feed at its end.
std::string jsonReport(const RunInfo& run, const std::vector<ScreenResult>& screens);

// `text` as a JSON string, quotes included; bytes that are no UTF-8 text
// (as in a host name) become U+FFFD.
std::string jsonString(const std::string& text);

}  // namespace verify
