#pragma once
#include <filesystem>

namespace lumora::testing {

// GLib reads HOME and XDG_DATA_HOME once per process, so both point into one
// temporary folder before anything calls GLib: the trash then lives there and
// nothing lands in the real home. Removed at exit. Call it from a namespace-
// scope initialiser of the test file so it runs before any test.
const std::filesystem::path& private_trash_home();

} // namespace lumora::testing
