/*
 * Hands the header's layout version constant to callers as a function.
 */
#include "vyn/vyn_core.hpp"

namespace vyn {

int package_version() { return kPackageVersion; }

} // namespace vyn
