#pragma once
// Where the application keeps its files, following the desktop's folder
// conventions. LUMORA_HOME (tests only) moves every root under one folder:
// $LUMORA_HOME/{data,state,cache,config}/com.lumora.local.
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::platform {

inline constexpr const char* kIdentifier = "com.lumora.local";

// Without HOME the account's home folder is used, except for the log folder, which
// then does not exist (the log goes to standard error only).
std::optional<std::filesystem::path> data_dir();   // holds lumora-local.db, secrets.dat, ...
std::optional<std::filesystem::path> log_dir();    // holds desktop.log
std::optional<std::filesystem::path> cache_dir();  // browse cache, temporary files
std::optional<std::filesystem::path> config_dir(); // fallback key file, never inside data_dir

// HOME when it is an absolute path, else the home folder of the user's account
// entry; nothing when neither is known.
std::optional<std::filesystem::path> home_folder();

// The user's account name, else USER; nothing when neither is known.
std::optional<std::string> account_name();

// The path of desktop.log, or nothing when no log folder can be named.
std::optional<std::filesystem::path> native_log_path();

} // namespace lumora::platform
