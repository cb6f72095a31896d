/*
 * Builds the run's paths and cuts them to their directory, as text only.
 */
#include "driver/paths.h"

#include <cstdlib>

namespace kiv::paths {

std::string resolve(const char* fixedPath) {
    const char* root = std::getenv(kRootVariable);
    if (root == nullptr || *root == '\0') return fixedPath;
    return std::string(root) + fixedPath;
}

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    // For "/run" substr would give an empty name; "/" yielding itself ends lockDirectory's climb
    // through parents.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace kiv::paths
