/*
 * Keeps a JSON list of renames under way so that a later run can finish the ones cut short. Two
 * records work together: the file, which outlives the process, and g_running, which tells this
 * process's live entries from abandoned ones. journal_rename adds to both, clear_journal_entry
 * removes from both, release_journal_entry takes the id out of g_running alone, and
 * interrupted_renames reads both to pick what may be finished.
 */
#include "processing/rename_journal.hpp"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "logging/log.hpp"

namespace lumora::processing {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::transfer";

std::mutex g_mutex;              // the journal file and the running set
std::set<std::string> g_running; // ids of this process's renames under way
std::atomic<std::uint64_t> g_next{0};

// A missing file means no entries. One bad entry drops the whole list, including those already
// read, and the next write replaces the file.
std::vector<PendingRename> read_entries(const fs::path& journal) {
  std::ifstream in(journal, std::ios::binary);
  if (!in) return {};
  const std::string text(std::istreambuf_iterator<char>(in), {});
  std::vector<PendingRename> out;
  try {
    for (const json& e : json::parse(text)) {
      PendingRename r;
      r.id = e.at("id").get<std::string>();
      r.pid = e.at("pid").get<long>();
      r.photo = e.at("photo").get<std::string>();
      r.device = e.at("device").get<std::uint64_t>();
      r.inode = e.at("inode").get<std::uint64_t>();
      r.sent = e.at("sent").get<bool>();
      for (const json& c : e.at("companions"))
        r.companions.push_back({c.at("path").get<std::string>(), c.at("by_name").get<bool>(),
                                c.at("tail").get<std::string>(), c.at("memo").get<bool>()});
      out.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename journal {} is unreadable, starting it afresh: {}",
              path_text(journal), e.what());
    return {};
  }
  return out;
}

void write_entries(const fs::path& journal, const std::vector<PendingRename>& entries) {
  // With nothing pending the file goes away; removing one that does not exist is no error.
  if (entries.empty()) {
    std::error_code ec;
    fs::remove(journal, ec);
    if (ec) throw std::system_error(ec, "remove " + path_text(journal));
    return;
  }
  json out = json::array();
  for (const PendingRename& r : entries) {
    json companions = json::array();
    for (const CompanionMove& c : r.companions)
      companions.push_back(
          {{"path", c.path}, {"by_name", c.by_name}, {"tail", c.tail}, {"memo", c.memo}});
    out.push_back({{"id", r.id},
                   {"pid", r.pid},
                   {"photo", r.photo},
                   {"device", r.device},
                   {"inode", r.inode},
                   {"sent", r.sent},
                   {"companions", std::move(companions)}});
  }
  const std::string text = out.dump();
  if (std::error_code ec = write_file_durable(journal, text_bytes(text), 0600))
    log::warn(kTarget, "rename journal {}: folder sync failed: {}", path_text(journal),
              ec.message());
}

// Signal 0 sends nothing and just tests for the process; EPERM means it exists under another user,
// so ESRCH alone counts as ended. A pid of 0 or below would address process groups and is not
// asked about.
bool process_ended(long pid) { return pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH); }

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

bool within(const std::string& photo, const fs::path& folder, bool below) {
  const std::string parent = without_trailing_slashes(fs::path(photo).parent_path().native());
  const std::string top = without_trailing_slashes(folder.native());
  if (parent == top) return true;
  if (!below) return false;
  // The character after the prefix must be a slash: below /p/a lies /p/a/b but not /p/ab. The root
  // ends in that slash itself and so has its own case.
  return top == "/"
             ? parent.starts_with('/')
             : parent.size() > top.size() && parent.starts_with(top) && parent[top.size()] == '/';
}

} // namespace

fs::path rename_journal_path(const fs::path& db_path) {
  return db_path.parent_path() / "rename-journal.json";
}

std::string journal_rename(const fs::path& journal, PendingRename entry) {
  // Process id and counter, such as "4711.0", keep the ids of live processes apart.
  entry.id = fmt::format("{}.{}", ::getpid(), g_next.fetch_add(1));
  entry.pid = ::getpid();
  std::lock_guard lock(g_mutex);
  std::vector<PendingRename> entries = read_entries(journal);
  entries.push_back(entry);
  write_entries(journal, entries);
  // Marked after the write, so a failed write leaves no running id; the lock held throughout keeps
  // interrupted_renames from seeing the entry in between and taking it for abandoned.
  g_running.insert(entry.id);
  return entry.id;
}

void clear_journal_entry(const fs::path& journal, const std::string& id) {
  std::lock_guard lock(g_mutex);
  g_running.erase(id);
  std::vector<PendingRename> entries = read_entries(journal);
  const auto before = entries.size();
  std::erase_if(entries, [&](const PendingRename& r) { return r.id == id; });
  if (entries.size() == before) return;
  try {
    // If this fails, the entry stays on file but no longer runs, so interrupted_renames offers it
    // again.
    write_entries(journal, entries);
  } catch (const std::exception& e) {
    log::warn(kTarget, "rename journal {}: could not clear an entry: {}", path_text(journal),
              e.what());
  }
}

void release_journal_entry(const std::string& id) {
  std::lock_guard lock(g_mutex);
  g_running.erase(id);
}

std::vector<PendingRename> interrupted_renames(const fs::path& journal,
                                               const std::optional<fs::path>& folder, bool below) {
  std::lock_guard lock(g_mutex);
  std::vector<PendingRename> out;
  for (PendingRename& r : read_entries(journal)) {
    const bool ours = r.pid == static_cast<long>(::getpid());
    // This process is plainly alive, so its entries are judged by g_running; those of another are
    // left alone until that process has ended.
    if (ours ? g_running.count(r.id) != 0 : !process_ended(r.pid)) continue;
    if (folder && !within(r.photo, *folder, below)) continue;
    out.push_back(std::move(r));
  }
  return out;
}

} // namespace lumora::processing
