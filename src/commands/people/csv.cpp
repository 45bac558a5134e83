/*
 * Splits a byte stream into CSV records in three layers: peek fills the buffer and looks ahead,
 * get consumes a byte and counts it, and next runs the quoting states on top. The line numbers,
 * offsets and input limit all rest on get, so bytes must not be consumed any other way. Parsing
 * works on raw bytes; utf8_error checks a finished record separately.
 */
#include "commands/people/csv.hpp"

#include <cerrno>
#include <system_error>

#include <unistd.h>

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/user_file.hpp"

namespace lumora::people::csv {

// Returns the next byte without consuming it, or -1 at the end. Once eof_ is set, the descriptor
// is not read again.
int Reader::peek() {
  if (pos_ == len_ && !eof_) {
    ssize_t n = 0;
    do {
      n = ::read(fd_, buffer_, sizeof buffer_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw ReadError(std::system_category().message(errno));
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    eof_ = n == 0;
  }
  if (pos_ == len_) return -1;
  // Without the cast a 0xFF byte could come out as -1, the end mark, where char is signed.
  return static_cast<unsigned char>(buffer_[pos_]);
}

int Reader::get() {
  int c = peek();
  if (c < 0) return c;
  // Tested only when another byte exists, so a file of exactly max_input bytes passes.
  if (offset_ == limits_.max_input)
    throw LimitError(fmt::format("the file is larger than {}", size_text(limits_.max_input)));
  ++pos_;
  ++offset_;
  // CR LF is one line break; the LF counts it.
  if (c == '\n' || (c == '\r' && peek() != '\n')) ++line_;
  return c;
}

bool Reader::next(Record& record) {
  while (peek() == '\r' || peek() == '\n')
    get(); // empty lines
  if (peek() < 0) return false;
  record.fields.assign(1, std::string());
  record.quoted.assign(1, false);
  record.index = records_++;
  record.line = line_;
  record.byte = offset_;
  enum class State { FieldStart, Unquoted, Quoted, AfterQuote } state = State::FieldStart;
  for (;;) {
    int c = peek();
    // A last record without a line break still counts.
    if (c < 0) return true;
    // Measured over the raw bytes, quotes and commas included.
    if (offset_ - record.byte > limits_.max_record)
      throw LimitError(fmt::format("the record at line {} is longer than {}", record.line,
                                   size_text(limits_.max_record)));
    if (state == State::Quoted) {
      get();
      // For "a""b" the second quote leads to AfterQuote and the third back to Quoted, which gives
      // a"b.
      if (c == '"')
        state = State::AfterQuote;
      else
        record.fields.back() += static_cast<char>(c);
      continue;
    }
    if (state == State::AfterQuote && c == '"') {
      get();
      record.fields.back() += '"'; // a doubled quote inside quotes
      state = State::Quoted;
      continue;
    }
    if (c == ',') {
      get();
      record.fields.emplace_back();
      record.quoted.push_back(false);
      state = State::FieldStart;
      continue;
    }
    if (c == '\r' || c == '\n') {
      get();
      if (c == '\r' && peek() == '\n') get();
      return true;
    }
    get();
    if (state == State::FieldStart && c == '"') {
      record.quoted.back() = true;
      state = State::Quoted;
      continue;
    }
    // Text after a closing quote, or a quote inside an unquoted field, is kept as it is.
    record.fields.back() += static_cast<char>(c);
    state = State::Unquoted;
  }
}

std::optional<std::string> utf8_error(const Record& record) {
  for (std::size_t i = 0; i < record.fields.size(); ++i) {
    const std::string& field = record.fields[i];
    std::size_t valid = utf8_valid_prefix_length(field);
    // A fully valid field has a valid prefix as long as itself.
    if (valid == field.size()) continue;
    return fmt::format("CSV parse error: record {} (line {}, field: {}, byte: {}): invalid utf-8: "
                       "invalid UTF-8 in field {} near byte index {}",
                       record.index, record.line, i, record.byte, i, valid);
  }
  return std::nullopt;
}

} // namespace lumora::people::csv
