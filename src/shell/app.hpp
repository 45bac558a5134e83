#pragma once
// The native window shell on Linux (GTK 3 + WebKitGTK): one window showing
// the front end, the bridge to the dispatcher, files opened with the
// application. This header knows no GTK; everything that does lives in
// src/shell/ behind it.
#include <string>
#include <vector>

namespace lumora::shell {

struct AppOptions {
  bool spell_checking = true;
  std::vector<std::string> spell_languages; // empty: the shell's default list
};

// Builds the application and runs its event loop; returns the exit status.
int run_app(int argc, char** argv, const AppOptions& options);

} // namespace lumora::shell
