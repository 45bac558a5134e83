#pragma once
// A small CSV reader for the subjects file (core/csv_write.hpp writes them): comma separator,
// double-quote quoting with doubled quotes, records ended by CR, LF or CRLF,
// empty lines skipped, file and record lengths bounded (Limits).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::people::csv {

struct Record {
  std::vector<std::string> fields; // raw bytes, not yet checked for UTF-8
  std::vector<bool> quoted;        // per field: it began with a double quote
  std::uint64_t index = 0;         // 0 for the first record
  std::uint64_t line = 1;          // of the record's first byte, from 1
  std::uint64_t byte = 0;          // offset of the record's first byte
};

// The file could not be read; what() is the operating system's text.
class ReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The input passed a size no real file of subjects reaches.
class LimitError : public ReadError {
public:
  using ReadError::ReadError;
};

// Far above any real roster; they keep a file without line breaks (or one
// that keeps growing) from filling memory.
struct Limits {
  std::uint64_t max_input = 64ull << 20;
  std::uint64_t max_record = 1ull << 20;
};

// Reads records from an open file descriptor through an 8 KiB buffer. The
// descriptor stays owned by the caller.
class Reader {
public:
  explicit Reader(int fd, Limits limits = {}) : fd_(fd), limits_(limits) {}
  // false at the end of the input; throws ReadError, LimitError past a limit:
  // "the file is larger than 64 MiB", "the record at line 3 is longer than 1 MiB".
  bool next(Record& record);

private:
  int peek();
  int get();

  int fd_;
  Limits limits_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
};

// "CSV parse error: record … (line …, field: …, byte: …): invalid utf-8: …"
// for the first field that is not valid UTF-8, nothing when all are.
std::optional<std::string> utf8_error(const Record& record);

} // namespace lumora::people::csv
