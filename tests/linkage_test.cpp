// The shared libraries each utility needs at run time: the lite utility and
// the verification screen must run where no toolkit is installed, the full
// one needs Motif and Xt.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

// The base names ("libXm") of the DT_NEEDED entries of a binary.
std::set<std::string> neededLibraries(const std::string& binary) {
    const RunResult r = runProgram("/usr/bin/readelf", {"-d", binary});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        const auto open = line.find('[');
        const auto dot = line.find(".so", open);
        if (open != std::string::npos && dot != std::string::npos) names.insert(line.substr(open + 1, dot - open - 1));
    }
    return names;
}

struct Linkage {
    const char* binary;
    std::vector<std::string> needed;
    std::vector<std::string> absent;
};

const Linkage kLinkages[] = {
    {"zalko", {"libXm", "libXt", "libX11", "libXinerama"}, {}},
    {"zalkoLite", {"libX11", "libXinerama"}, {"libXm", "libXt"}},
    {"zalkoVerify", {"libX11", "libXinerama", "libXrandr", "libpng16"}, {"libXm", "libXt"}},
};

TEST(Linkage, EachUtilityNeedsItsOwnLibrariesOnly) {
    for (const Linkage& l : kLinkages) {
        SCOPED_TRACE(l.binary);
        const std::set<std::string> names = neededLibraries(binPath(l.binary));
        for (const std::string& name : l.needed) EXPECT_EQ(names.count(name), 1u) << name;
        for (const std::string& name : l.absent) EXPECT_EQ(names.count(name), 0u) << name;
    }
}

}  // namespace
