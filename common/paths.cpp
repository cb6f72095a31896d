/*
 * Puts the root from the environment before a fixed path; unset or empty, the path stays
 * unchanged.
 */
#include "paths.h"

#include <cstdlib>

namespace kiv::paths {

std::string resolve(const char* fixedPath) {
    const char* root = std::getenv(kRootVariable);
    if (root == nullptr || *root == '\0') return fixedPath;
    return std::string(root) + fixedPath;
}

}  // namespace kiv::paths
