#pragma once
// The file a decoder reads is a path the user gave: it is opened only through
// the shared open, and a refusal reaches the caller as the decoder's own error
// type. Decoder errors never name the file (their callers do), so neither
// does the refusal's text here.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/fd.hpp"
#include "core/user_file.hpp"

namespace lumora::imaging::detail {

// "No such file or directory", "a folder, not a file", "not a regular file".
std::string source_error_text(const UserFileError& e);

// Throws UserFileError; past max_bytes: "the file is larger than {size}".
std::vector<std::uint8_t> read_user_bytes(const std::filesystem::path& path,
                                          std::uint64_t max_bytes);

// A name for an open descriptor, for libraries that only open by name: it
// reaches the file already checked, never whatever the path names by now.
std::string descriptor_path(int fd);

template <class Error>
UniqueFd open_source(const std::filesystem::path& path, struct stat* info = nullptr) {
  try {
    return open_user_file(path, info);
  } catch (const UserFileError& e) {
    throw Error(source_error_text(e));
  }
}

template <class Error> UniqueFile open_source_stdio(const std::filesystem::path& path) {
  try {
    return open_user_stdio(path);
  } catch (const UserFileError& e) {
    throw Error(source_error_text(e));
  }
}

template <class Error>
std::vector<std::uint8_t> read_source(const std::filesystem::path& path, std::uint64_t max_bytes) {
  try {
    return read_user_bytes(path, max_bytes);
  } catch (const UserFileError& e) {
    throw Error(source_error_text(e));
  }
}

} // namespace lumora::imaging::detail
