#pragma once
// A write-protected card for tests: a private tmpfs in a forked child's own
// mount namespace, filled and then remounted read-only, as the kernel mounts a
// card whose lock switch is on. Needs root (callers skip otherwise).
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "child_run.hpp"

namespace lumora::testing {

// Runs body in the child once `card` (an existing folder) holds `files`
// (relative name -> bytes) read-only; a failure to mount is a problem.
void with_read_only_card(const std::filesystem::path& card,
                         const std::map<std::string, std::string>& files,
                         const std::function<void(ChildReporter&)>& body);

} // namespace lumora::testing
