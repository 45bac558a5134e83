#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "commands/field_sync/inbox.hpp"
#include "core/fd.hpp"
#include "core/file_name.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/catalog/task_state.hpp"

namespace lumora::field_sync {
namespace {

namespace fs = std::filesystem;
using catalog_sync::FieldReply;

// Each upload's part file takes its own number, so two uploads of one name never share one.
std::atomic<std::uint64_t> g_part_counter{0};
// Room for ".", ".{n}.part" within the 255 bytes of a file name: a name that
// fits the folder must not fail for its part file's sake.
constexpr std::size_t kMaxPartStem = 200;

FieldReply fixed(int status, std::string_view body) { return {status, std::string(body)}; }

FieldReply error_reply(int status, std::string_view message) {
  return {status, catalog_sync::error_body(message)};
}

std::string system_text(int err) { return std::generic_category().message(err); }

// ".{name}.{n}.part", the shape of an upload's part file.
bool is_part_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  if (name.size() < 1 + 1 + 1 + 1 + kSuffix.size() || name.front() != '.' ||
      !name.ends_with(kSuffix))
    return false;
  std::string_view rest = name.substr(1, name.size() - 1 - kSuffix.size()); // "{name}.{n}"
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return false;
  for (char c : rest.substr(dot + 1))
    if (c < '0' || c > '9') return false;
  return true;
}

// A batch folder is never hidden: with the inbox set to the home folder a
// hidden one would be the home's own (.ssh, .config, .local/bin).
std::optional<std::string> batch_folder_name(const std::optional<std::string>& folder) {
  auto clean = folder ? sanitize_received_name(*folder) : std::nullopt;
  if (clean && clean->starts_with('.')) return std::nullopt;
  return clean;
}

// A name shaped like a part file would be renamed over another upload's
// part while it is being written, and that upload would then save this file.
std::optional<std::string> upload_file_name(const std::optional<std::string>& name) {
  auto clean = name ? sanitize_received_name(*name) : std::nullopt;
  if (clean && is_part_name(*clean)) return std::nullopt;
  return clean;
}

// A part file last written before this process started belongs to none of
// its uploads: what a crash or a kill left. Newer ones may be another
// computer's live uploads into a shared inbox.
const fs::file_time_type g_process_start = fs::file_time_type::clock::now();

// Once per inbox folder and run, at its first upload or commit: the part
// files that earlier runs left in its batch folders are removed.
void sweep_left_parts(const fs::path& inbox) {
  static std::mutex lock;
  static std::set<fs::path> swept;
  {
    std::lock_guard hold(lock);
    if (!swept.insert(inbox).second) return;
  }
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator batch(inbox, ec), end; !ec && batch != end; batch.increment(ec)) {
    std::error_code entry_ec;
    if (batch->path().filename().string().starts_with('.') ||
        !fs::is_directory(batch->symlink_status(entry_ec)))
      continue;
    for (fs::directory_iterator f(batch->path(), entry_ec); !entry_ec && f != end;
         f.increment(entry_ec)) {
      std::error_code file_ec;
      if (!is_part_name(f->path().filename().string()) ||
          !fs::is_regular_file(f->symlink_status(file_ec)))
        continue;
      const auto written = f->last_write_time(file_ec);
      if (file_ec || written >= g_process_start) continue;
      if (fs::remove(f->path(), file_ec)) ++removed;
    }
  }
  if (removed > 0)
    log::info(kLogTarget, "field inbox: removed {} part files left by an earlier run in {}",
              removed, lossy_utf8(inbox.string()));
}

// The folders an upload made, deepest first, taken away again while they are
// empty: a cut first upload must not leave a batch folder that a commit then
// answers for and catalogs nothing in. A folder holding the saved file stays.
struct MadeFolders {
  std::vector<fs::path> paths;
  ~MadeFolders() {
    for (const fs::path& p : paths)
      if (::rmdir(p.c_str()) != 0 && errno != ENOENT) break;
  }
};

// Some("text") with quotes and backslashes escaped, or None. Line breaks and
// other control characters are escaped too, so a name cannot start a log line.
std::string param_text(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out + "\")";
}

// The part file being written; removed unless it was renamed into place.
class PartFile {
public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() {
    fd_.reset();
    if (created_ && !renamed_) ::unlink(path_.c_str()); // a failure to remove changes no answer
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // errno when it could not be created. Whatever stands at the name, a link
  // included, is neither followed nor overwritten (EEXIST).
  int open() {
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    created_ = static_cast<bool>(fd_);
    return fd_ ? 0 : errno;
  }
  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }

  // Synced before the rename and its folder after it: the phone takes a 200
  // as delivered and forgets the photo. errno of the failed step, else 0.
  int commit(const fs::path& target) {
    if (::fsync(fd_.get()) != 0) return errno;
    if (::close(fd_.release()) != 0) return errno;
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    renamed_ = true;
    if (!fsync_dir(target.parent_path())) return errno;
    return 0;
  }

private:
  fs::path path_;
  UniqueFd fd_;
  bool created_ = false;
  bool renamed_ = false;
};

FieldReply upload_reply(db::DbPool& pool, const std::optional<std::string>& folder,
                        const std::optional<std::string>& name,
                        std::optional<std::uint64_t> declared, const BodyReader& read,
                        bool& body_read) {
  // Everything that needs no body is settled before a byte of it is read, so
  // a refused name is answered as such even when its body is then cut short.
  if (auto refusal = upload_refusal(folder, name, declared)) return *refusal;
  const auto clean_folder = batch_folder_name(folder);
  const auto clean_name = upload_file_name(name);

  fs::path inbox;
  try {
    inbox = field_inbox_dir(pool);
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  sweep_left_parts(inbox);
  const fs::path batch = inbox / *clean_folder;
  std::error_code ec;
  // The batch folder and the folders this upload makes are synced into their
  // parents with the file, or a power cut could take a folder and the photo in
  // it along. The batch folder always: another upload may have made it and not
  // synced it yet.
  std::vector<fs::path> to_sync{batch};
  for (fs::path p = batch.parent_path();
       p.has_relative_path() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
    to_sync.push_back(p);
  MadeFolders made;
  if (!fs::exists(fs::symlink_status(batch, ec))) made.paths = to_sync;
  fs::create_directories(batch, ec);
  if (ec) return error_reply(500, fmt::format("mkdir: {}", ec.message()));

  std::string_view stem = *clean_name;
  if (stem.size() > kMaxPartStem) {
    // Cut before a whole character: a drive that keeps names as Unicode refuses half of one.
    std::size_t cut = kMaxPartStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
      --cut;
    stem = stem.substr(0, cut);
  }
  // A name already standing (the phone's own file, another computer's upload
  // into a shared inbox) is passed over for the next number.
  std::optional<PartFile> part;
  int open_error = 0;
  bool remade = false;
  for (;;) {
    const std::uint64_t n = g_part_counter.fetch_add(1, std::memory_order_relaxed);
    part.emplace(batch / fmt::format(".{}.{}.part", stem, n));
    open_error = part->open();
    if (open_error == EEXIST) continue;
    // Another upload's cut first body may have just taken the empty batch folder away.
    if (open_error == ENOENT && !remade) {
      remade = true;
      fs::create_directories(batch, ec);
      continue;
    }
    break;
  }
  const fs::path target = batch / *clean_name;
  if (open_error) return error_reply(500, fmt::format("write: {}", system_text(open_error)));

  // Streamed as it arrives: no upload is held in memory, whatever its size.
  std::uint64_t received = 0;
  int write_error = 0;
  body_read = true;
  const std::optional<std::string> read_error = read([&](std::string_view piece) {
    if (received + piece.size() > *declared) {
      received += piece.size(); // more than declared: answered as a broken body below
      return false;
    }
    // After a failed write the rest is read and dropped, so the answer reaches the phone.
    if (write_error == 0 && !write_all(part->fd(), piece)) write_error = errno;
    received += piece.size();
    return true;
  });
  if (write_error != 0) return error_reply(500, fmt::format("write: {}", system_text(write_error)));
  if (read_error || received != *declared) {
    log::warn(kLogTarget, "field inbox: {} in {} cut off at {} of {} bytes{}, not saved",
              param_text(name), param_text(folder), received, *declared,
              read_error ? fmt::format(" ({})", *read_error) : std::string());
    return fixed(400, R"({"error":"Rizovaz didn't get the whole file. Send it again."})");
  }
  if (int err = part->commit(target)) {
    // A folder sync that failed after the rename leaves the whole file in
    // place; the error makes the phone send it again rather than forget it.
    return error_reply(500, fmt::format("write: {}", system_text(err)));
  }
  for (const fs::path& folder : to_sync)
    // The top folder of a relative inbox sits in the working folder.
    if (!fsync_dir(folder.has_parent_path() ? folder.parent_path() : fs::path(".")))
      return error_reply(500, fmt::format("write: {}", system_text(errno)));
  return {200, json{{"ok", true}, {"path", path_text(target)}, {"bytes", *declared}}.dump()};
}

} // namespace

std::optional<FieldReply> upload_refusal(const std::optional<std::string>& folder,
                                         const std::optional<std::string>& name,
                                         std::optional<std::uint64_t> declared) {
  if (!declared) return fixed(411, R"({"error":"content-length required"})");
  if (!batch_folder_name(folder) || !upload_file_name(name))
    return fixed(400, R"({"error":"folder and name required"})");
  if (*declared == 0) return fixed(400, R"({"error":"empty body"})");
  return std::nullopt;
}

FieldReply handle_field_upload(db::DbPool& pool, const std::optional<std::string>& folder,
                               const std::optional<std::string>& name,
                               std::optional<std::uint64_t> declared, const BodyReader& read) {
  bool body_read = false;
  FieldReply reply = upload_reply(pool, folder, name, declared, read, body_read);
  // A refusal is answered before the body is read; the server would close on
  // the unread rest and the phone would see a reset instead of the answer.
  // Without a declared length the body has no end to read to.
  if (!body_read && declared && *declared > 0) read([](std::string_view) { return true; });
  return reply;
}

FieldReply commit_field_inbox(AppState& app, const std::optional<std::string>& folder,
                              const std::optional<std::string>& phone) {
  const auto clean = batch_folder_name(folder);
  if (!clean) return fixed(400, R"({"error":"folder required"})");
  fs::path root;
  try {
    const fs::path inbox = field_inbox_dir(*app.db);
    sweep_left_parts(inbox);
    root = inbox / *clean;
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fixed(404, R"({"error":"no such inbox folder"})");
  // Only read: the ingest takes the guard itself and refuses if another task
  // took it in between.
  if (processing::catalog::catalog_busy.load(std::memory_order_acquire))
    return fixed(409, R"({"error":"a catalog ingest is already running"})");
  try {
    app.tasks.post([&app, root_text = root.string(), name = phone_display_name(phone)] {
      log_field_inbox_catalog(app, root_text, name);
    });
  } catch (const std::exception& e) {
    return field_error_reply(e);
  }
  return {202, json{{"ok", true}, {"root", path_text(root)}}.dump()};
}

} // namespace lumora::field_sync
