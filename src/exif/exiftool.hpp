#pragma once
// One persistent ExifTool process per program path ("-stay_open True -@ -"):
// each command is a block of argument lines ended by "-execute{n}", and its
// answer is read up to the "{ready{n}}" marker. Starting ExifTool costs far
// more than most commands, and the answers are those of one process per command.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace lumora::exif {

// ExifTool could not be started, died or went silent during a command, or an
// argument cannot be passed to it.
class ExifToolError : public std::runtime_error {
public:
  explicit ExifToolError(const std::string& text) : std::runtime_error(text) {}
};

struct ExifToolOutput {
  int status = 0;  // what "exiftool <args>" would have exited with
  std::string out; // standard output of this command only (binary with "-b")
  std::string err; // standard error of this command only
};

class ExifTool {
public:
  explicit ExifTool(std::filesystem::path program,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));
  ~ExifTool();
  ExifTool(const ExifTool&) = delete;
  ExifTool& operator=(const ExifTool&) = delete;

  // Runs one command with these arguments (file names through file_argument).
  // Callers take turns; a process that died is started again, and a command
  // that outlives the time limit kills it. Throws ExifToolError.
  ExifToolOutput run(const std::vector<std::string>& args);

  const std::filesystem::path& program() const { return program_; }
  // The process id of the running ExifTool, or -1 (for tests).
  int pid() const;

private:
  // retry is set when the process died and the command may be sent again.
  ExifToolOutput run_locked(std::string block, bool& retry);
  void start_locked();
  void stop_locked();

  const std::filesystem::path program_;
  const std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  platform::PersistentChild child_;
  std::uint64_t next_id_ = 1;
};

// Whether an argument would not reach ExifTool unchanged as a plain line.
bool needs_escaped_line(const std::string& arg);

// One argument as one argument-file line: the plain line where ExifTool reads
// it back unchanged, else a "#[CSTR]" line. Throws ExifToolError for an
// argument that needs escaping and holds "$" or "@" (ExifTool 12 would keep a
// backslash in front of them), rather than pass it wrongly.
std::string argument_line(const std::string& arg);

// A file name as an ExifTool argument: absolute, so that no name starting
// with "-" is read as an option.
std::string file_argument(const std::filesystem::path& path);

// Why a path must not be handed to ExifTool, which opens what it is given: a
// folder, or a FIFO or device (a link to /dev/zero) that would hold the runner
// until its time limit. Checked through the shared open (non-blocking, then
// fstat). None for a regular file, and for one that cannot be opened at all,
// which ExifTool reports itself.
std::optional<std::string> file_kind_error(const std::filesystem::path& path);

// How long a runner of the pool below may sit idle before its process ends; the
// next lease starts a new one.
inline constexpr std::chrono::milliseconds kRunnerIdleLimit = std::chrono::minutes(1);

// Tests only: a shorter idle limit (kRunnerIdleLimit restores it).
void set_runner_idle_limit_for_tests(std::chrono::milliseconds limit);

// One runner of a small pool per program (writers on delivery workers run side
// by side), lent for the life of the lease; a caller waits when all are busy.
class ExifToolLease {
public:
  explicit ExifToolLease(const std::filesystem::path& program);
  ~ExifToolLease();
  ExifToolLease(const ExifToolLease&) = delete;
  ExifToolLease& operator=(const ExifToolLease&) = delete;
  ExifTool& tool() { return *tool_; }

private:
  std::filesystem::path program_;
  std::unique_ptr<ExifTool> tool_;
};

// The process-wide runner of a program path, started on first use.
ExifTool& shared_exiftool(const std::filesystem::path& program);

} // namespace lumora::exif
