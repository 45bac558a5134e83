#pragma once
// Paths the user gave (photos, CSV files, export targets) are outside input: a
// FIFO, a device or a folder can sit where a file should be. Every reader of
// such a path opens it here and every writer of a target the user chose writes
// it here, so no read blocks forever and no write replaces what is not a file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/stat.h>
#include <sys/types.h>

#include "core/fd.hpp"

namespace lumora {

class UserFileError : public std::runtime_error {
public:
  enum class Kind { Missing, Folder, NotRegular, TooLarge, Other };

  UserFileError(Kind kind, int error_number, const std::string& text)
      : std::runtime_error(text), kind_(kind), error_number_(error_number) {}

  Kind kind() const { return kind_; }
  // errno of the failed call; 0 where no call failed (a folder, a FIFO, a size).
  int error_number() const { return error_number_; }

private:
  Kind kind_;
  int error_number_;
};

// Opens path for reading. A link is followed; what it names must be a regular
// file. The open itself never blocks (a FIFO without a writer, a tape), and the
// descriptor is blocking again when handed out. Throws UserFileError:
// "{path} is a folder", "{path} is not a regular file", "{path}: {system text}".
UniqueFd open_user_file(const std::filesystem::path& path, struct stat* info = nullptr);

// As open_user_file, as a stdio stream for decoders that read through FILE*.
using UniqueFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
UniqueFile open_user_stdio(const std::filesystem::path& path, struct stat* info = nullptr);

// The whole file, refused past max_bytes: "{path} is larger than {size}".
std::string read_user_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// "64 MiB", "1 MiB", "512 KiB": sizes in the errors above.
std::string size_text(std::uint64_t bytes);

// The system's reason alone for a failed open or write of a user's file ("No
// space left on device", "Is a directory"), for errors that name the step and
// the path themselves; any other exception's own text.
std::string file_failure_cause(const std::exception& e);

// The process's umask, read without changing it (umask(2) would widen it for
// every other thread creating a file in between).
mode_t current_umask();

// Writes bytes to a target the user chose. The target must be absent or a
// regular file; a link is written through to its target, which must be a
// regular file ("{path} is a link to nothing" otherwise). An existing file
// keeps its mode (a new one gets 0666 less the umask). Temporary file in the target's folder, synced, renamed,
// folder synced. Throws UserFileError for a target that is no file
// ("{path} is not a regular file", "{path} is a folder") and FileWriteError
// for a failed write. Returns the folder sync's failure, which callers log:
// the file is in place then.
[[nodiscard]] std::error_code write_user_file(const std::filesystem::path& target,
                                              std::span<const std::uint8_t> bytes);

// The streaming form of write_user_file, for outputs too large to hold (archives,
// logs written line by line): write to fd(), then commit(). An uncommitted
// stream removes its temporary file when destroyed.
class UserFileStream {
public:
  explicit UserFileStream(const std::filesystem::path& target);
  ~UserFileStream();
  UserFileStream(const UserFileStream&) = delete;
  UserFileStream& operator=(const UserFileStream&) = delete;

  int fd() const { return fd_.get(); }
  // Where the bytes go in the end (a link's target, made absolute).
  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  void write(std::string_view bytes);
  // Syncs, renames over the target and syncs the folder. Throws FileWriteError;
  // returns the folder sync's failure as write_user_file does.
  [[nodiscard]] std::error_code commit();

private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  UniqueFd fd_;
  bool committed_ = false;
};

} // namespace lumora
