/*
 * Builds the delivery report from stored sends, either as one string or straight into a file. Both
 * ways run through each_line, which hands a sink the header and then the records one at a time, so
 * the two outputs cannot drift apart. For each send, file_lines prefers the stored outcomes and
 * falls back to the bare path list. The cell order in append_line has to match
 * kDeliveryCsvColumns, since nothing ties a value to its column name.
 */
#include "ftp/delivery_csv.hpp"

#include <cstdint>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/csv_write.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/user_file.hpp"
#include "logging/log.hpp"

namespace lumora::ftp {

const std::vector<std::string_view> kDeliveryCsvColumns = {"send_id",
                                                           "started_at",
                                                           "finished_at",
                                                           "destination_name",
                                                           "destination_host",
                                                           "send_status",
                                                           "source_path",
                                                           "filename",
                                                           "bytes",
                                                           "file_status",
                                                           "error"};

namespace {

constexpr std::string_view kTarget = "lumora_local_lib::ftp::delivery_csv";

// The defaults stand in for absent keys: an outcome without "ok" reads as failed, one without
// "bytes" as 0.
struct FileLine {
  std::string source_path;
  bool ok = false;
  std::uint64_t bytes = 0;
  std::string error;
};

// The outcomes as the report reads them: source_path required, ok, bytes and
// error optional, other keys ignored. nullopt when the text does not read.
std::optional<std::vector<FileLine>> stored_outcomes(const std::string& text) {
  // With exceptions turned off, malformed text comes back as a discarded value. One bad entry
  // rejects the whole list, so file_lines never reports half of a send.
  auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<FileLine> out;
  for (const json& o : doc) {
    if (!o.is_object()) return std::nullopt;
    FileLine line;
    auto path = o.find("source_path");
    if (path == o.end() || !path->is_string()) return std::nullopt;
    line.source_path = path->get<std::string>();
    if (auto ok = o.find("ok"); ok != o.end()) {
      if (!ok->is_boolean()) return std::nullopt;
      line.ok = ok->get<bool>();
    }
    if (auto bytes = o.find("bytes"); bytes != o.end()) {
      // A negative or fractional count is not an unsigned number and makes the text unreadable; so
      // does null, which only "error" may be.
      if (!bytes->is_number_unsigned()) return std::nullopt;
      line.bytes = bytes->get<std::uint64_t>();
    }
    if (auto error = o.find("error"); error != o.end() && !error->is_null()) {
      if (!error->is_string()) return std::nullopt;
      line.error = error->get<std::string>();
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> stored_paths(const std::string& text) {
  std::vector<std::string> out;
  auto doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const json& p : doc) {
    // Drops the paths already gathered too: a list is taken whole or not at all.
    if (!p.is_string()) return {};
    out.push_back(p.get<std::string>());
  }
  return out;
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  // The '\r' goes only when a '\n' followed it: "550 No\r\nmore" gives "550 No", while a lone "550
  // No\r" stays as it is.
  if (!line.empty() && line.back() == '\r' && line.size() < text.size()) line.pop_back();
  return line;
}

// The last component when the path ends in a plain name, else the whole path.
std::string file_name_of(const std::string& path) {
  std::string_view p = path;
  // Stops at one character so that "/" survives; its name is then empty and the path itself is
  // returned. "/a/b/" gives "b", and "a/.." comes back whole.
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  std::string_view name = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return path;
  return std::string(name);
}

std::vector<FileLine> file_lines(const db::FtpSend& send) {
  // An empty outcome list counts as none recorded, so the send's own path list still gets its
  // lines.
  if (auto outcomes = stored_outcomes(send.outcomes_json); outcomes && !outcomes->empty())
    return *outcomes;
  std::vector<FileLine> out;
  // Without outcomes the send's status speaks for each path, with 0 bytes and, unless it
  // succeeded, the first line of the send's error.
  const bool ok = send.status == "success";
  for (std::string& path : stored_paths(send.file_paths_json))
    out.push_back({std::move(path), ok, 0, ok || !send.error ? "" : first_line(*send.error)});
  return out;
}

void append_line(std::string& out, const db::FtpSend& send, const FileLine* file) {
  // Server replies and paths are outside text: a spreadsheet must not run them.
  auto g = [](std::string_view v) { return csv_guard_cell(v); };
  const std::string id = std::to_string(send.id);
  const std::string bytes = std::to_string(file ? file->bytes : 0);
  // The id, the byte count and the ok/failed words are made here and need no guard. The byte count
  // is slipped in between cells[6] and cells[7] below, so adding a cell shifts those indexes as
  // well as the header.
  const std::string cells[] = {
      g(send.started_at),
      g(send.finished_at.value_or("")),
      g(send.destination_name),
      g(send.destination_host),
      g(send.status),
      g(file ? file->source_path : ""),
      g(file ? file_name_of(file->source_path) : ""),
      file ? (file->ok ? "ok" : "failed") : "",
      g(file ? file->error : ""),
  };
  csv_append_record(out, {id, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5], cells[6],
                          bytes, cells[7], cells[8]});
}

template <class Sink> void each_line(const std::vector<db::FtpSend>& sends, Sink&& sink) {
  // One buffer serves all records, so a sink must use or copy the text before it returns.
  std::string line;
  csv_append_record(line, kDeliveryCsvColumns);
  sink(line);
  for (const db::FtpSend& send : sends) {
    const std::vector<FileLine> files = file_lines(send);
    // A send with no readable files still gets one line, with path, name, file status and error
    // blank and bytes 0.
    if (files.empty()) {
      line.clear();
      append_line(line, send, nullptr);
      sink(line);
    }
    for (const FileLine& file : files) {
      line.clear();
      append_line(line, send, &file);
      sink(line);
    }
  }
}

} // namespace

std::string delivery_csv_text(const std::vector<db::FtpSend>& sends) {
  std::string out;
  each_line(sends, [&](const std::string& line) { out += line; });
  return out;
}

void delivery_csv_write(const std::filesystem::path& path, const std::vector<db::FtpSend>& sends) {
  if (path.has_parent_path()) {
    std::error_code ignored; // a folder that cannot be made is reported by the open below
    std::filesystem::create_directories(path.parent_path(), ignored);
  }
  // The optional lets the open fail under its own "creating" message while the stream outlives
  // that try block for the writes below.
  std::optional<UserFileStream> stream;
  try {
    stream.emplace(path);
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("creating {}: {}", path.string(), file_failure_cause(e)));
  }
  try {
    each_line(sends, [&](const std::string& line) { stream->write(line); });
    // An error returned by commit, unlike a thrown one, is only logged and the export still counts
    // as done.
    if (std::error_code synced = stream->commit())
      log::warn(kTarget, "sync the folder of {}: {}", path.string(), synced.message());
  } catch (const std::exception& e) {
    throw CommandError(file_failure_cause(e));
  }
}

} // namespace lumora::ftp
