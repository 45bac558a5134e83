#pragma once
// The file a decoder reads is a path the user gave: it is opened only through
// the shared open, and a refusal reaches the caller as the decoder's own error
// type. Decoder errors never name the file (their callers do), so neither
// does the refusal's text here.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/fd.hpp"
#include "core/user_file.hpp"

namespace lumora::imaging::detail {

// Growing it leaves the new bytes unset: a whole-file read overwrites them
// at once, and zeroing a whole photo first is one more pass over its memory.
template <class T> struct UninitAllocator : std::allocator<T> {
  template <class U> struct rebind {
    using other = UninitAllocator<U>;
  };
  UninitAllocator() = default;
  template <class U> UninitAllocator(const UninitAllocator<U>&) noexcept {}
  template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FileBytes = std::vector<std::uint8_t, UninitAllocator<std::uint8_t>>;

// "No such file or directory", "a folder, not a file", "not a regular file".
std::string source_error_text(const UserFileError& e);

// Throws UserFileError; past max_bytes: "the file is larger than {size}".
FileBytes read_user_bytes(const std::filesystem::path& path,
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
FileBytes read_source(const std::filesystem::path& path, std::uint64_t max_bytes) {
  try {
    return read_user_bytes(path, max_bytes);
  } catch (const UserFileError& e) {
    throw Error(source_error_text(e));
  }
}

} // namespace lumora::imaging::detail
