#pragma once

namespace vyn {

// Version of the metadata package's own layout; bumped when its output changes.
inline constexpr int kPackageVersion = 1;

int package_version();

} // namespace vyn
