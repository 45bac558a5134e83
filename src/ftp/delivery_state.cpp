#include "ftp/delivery_state.hpp"

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "db/delivery.hpp"
#include "db/photo_files.hpp"
#include "db/photo_state.hpp"
#include "ftp/send/source_stamp.hpp"
#include "ftp/send_records.hpp"

namespace lumora::ftp {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxRenames = 64;
constexpr std::int64_t kCaptureSlackSeconds = 172800; // 48 hours

std::optional<std::int64_t> utc_seconds(const std::string& text) {
  std::tm tm{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::vector<std::string> string_list(const std::string& text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (doc.is_discarded() || !doc.is_array()) return out;
  for (const auto& v : doc) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

// The outcomes of sends, parsed once per process: a finished row's outcomes
// never change, and parsing them is most of a walk's work. Keyed by the
// texts' hashes as well as the row's id, so a row that finishes or is
// rewritten, or another database's row of the same id, is parsed afresh.
// Emptied whole past a bound.
class OutcomeCache {
public:
  using Rows = std::shared_ptr<const std::vector<OutcomeRow>>;

  Rows get(const db::FtpSend& send, const std::function<std::vector<OutcomeRow>()>& read) {
    const Key key{send.id, std::hash<std::string>{}(send.outcomes_json),
                  std::hash<std::string>{}(send.file_paths_json), send.status};
    {
      std::lock_guard lock(mutex_);
      if (auto it = rows_.find(send.id); it != rows_.end() && it->second.first == key)
        return it->second.second;
    }
    Rows rows = std::make_shared<const std::vector<OutcomeRow>>(read());
    std::lock_guard lock(mutex_);
    if (held_ > kBound) {
      rows_.clear();
      held_ = 0;
    }
    held_ += rows->size() + 1;
    rows_[send.id] = {key, rows};
    return rows;
  }

private:
  static constexpr std::size_t kBound = 1'000'000;
  struct Key {
    std::int64_t id;
    std::size_t outcomes_hash, paths_hash;
    std::string status;
    bool operator==(const Key&) const = default;
  };
  std::mutex mutex_;
  std::unordered_map<std::int64_t, std::pair<Key, Rows>> rows_;
  std::size_t held_ = 0;
};

OutcomeCache& outcome_cache() {
  static OutcomeCache cache;
  return cache;
}

// One walk of the send log by the rules both the state and the reset follow;
// visit is called for every record that counts, newest send first.
class LogWalk {
public:
  using Visit = std::function<void(const db::FtpSend&, const OutcomeRow&, const std::string&)>;

  LogWalk(db::DbPool& pool, const std::vector<std::string>& paths)
      : requested_(paths.begin(), paths.end()) {
    sends_ = db::ftp_sends_recent(pool, INT64_MAX);
    try {
      renames_ = db::path_renames_by_old_path(pool);
    } catch (const std::exception&) {
      renames_.clear();
    }
    // Every path a requested photo may have had before: only outcomes
    // recorded under one of these can land on a requested path.
    reachable_ = requested_;
    std::unordered_map<std::string, std::vector<const std::string*>> earlier;
    for (const auto& [from, list] : renames_)
      for (const db::PathRename& r : list)
        earlier[r.new_path].push_back(&from);
    std::vector<std::string> todo(requested_.begin(), requested_.end());
    while (!todo.empty()) {
      const std::string path = std::move(todo.back());
      todo.pop_back();
      if (auto it = earlier.find(path); it != earlier.end())
        for (const std::string* from : it->second)
          if (reachable_.insert(*from).second) todo.push_back(*from);
    }
    stamp_texts_ = db::ftp_sends_source_stamps(pool);
    resets_ = db::ftp_sends_reset_sources(pool);
  }

  void run(const Visit& visit) {
    if (requested_.empty()) return;
    for (const db::FtpSend& send : sends_) {
      if (send.status == "running") continue;
      Send s{send, std::nullopt, std::nullopt};
      const auto rows = outcome_cache().get(send, [&] { return outcomes_of(send); });
      for (const OutcomeRow& outcome : *rows) {
        if (!reachable_.count(outcome.source_path)) continue;
        const std::string current = follow_renames(outcome.source_path, send.started_at);
        if (!requested_.count(current)) continue;
        if (auto it = resets_.find(send.id);
            it != resets_.end() && it->second.count(outcome.source_path))
          continue;
        if (counts(s, outcome, current)) visit(send, outcome, current);
      }
    }
  }

private:
  struct Send {
    const db::FtpSend& row;
    std::optional<std::map<std::string, SourceStamp>> stamps;
    std::optional<SendRecipe> recipe;
  };

  static std::vector<OutcomeRow> outcomes_of(const db::FtpSend& send) {
    std::vector<OutcomeRow> rows;
    try {
      rows = outcome_rows_from_json(send.outcomes_json);
    } catch (const std::exception&) {
      rows.clear();
    }
    for (OutcomeRow& r : rows)
      if (r.error) r.error = error_headline(*r.error);
    if (rows.empty() && send.status == "failed") {
      const std::optional<std::string> why =
          send.error ? error_headline(*send.error) : std::nullopt;
      for (std::string& path : string_list(send.file_paths_json))
        rows.push_back(OutcomeRow{std::move(path), 0, false, why, {}, {}, {}});
    }
    return rows;
  }

  std::string follow_renames(const std::string& recorded, const std::string& started_at) const {
    std::string current = recorded;
    std::int64_t last_id = 0;
    std::optional<std::string> bound = started_at;
    for (int step = 0; step < kMaxRenames; ++step) {
      auto group = renames_.find(current);
      if (group == renames_.end()) break;
      const db::PathRename* next = nullptr;
      for (const db::PathRename& r : group->second)
        if (r.id > last_id && (!bound || !(r.renamed_at < *bound))) {
          next = &r;
          break;
        }
      if (!next) break;
      current = next->new_path;
      last_id = next->id;
      bound.reset();
    }
    return current;
  }

  const std::optional<SourceStamp>& stamp_now(const std::string& path) {
    auto it = now_.find(path);
    if (it == now_.end()) it = now_.emplace(path, source_stamp_now(fs::path(path))).first;
    return it->second;
  }

  const std::map<std::string, SourceStamp>& stamps_of(Send& s) {
    if (!s.stamps) {
      s.stamps.emplace();
      if (auto it = stamp_texts_.find(s.row.id); it != stamp_texts_.end()) try {
          s.stamps = source_stamps_from_json(it->second);
        } catch (const std::exception&) {
          s.stamps->clear();
        }
    }
    return *s.stamps;
  }

  const SendRecipe& recipe_of(Send& s) {
    if (!s.recipe) try {
        s.recipe = send_recipe_from_json(s.row.recipe_json);
      } catch (const std::exception&) {
        s.recipe = SendRecipe{};
      }
    return *s.recipe;
  }

  bool capture_allows(const std::string& current, std::int64_t start) {
    if (db::photo_file_class(current) == db::PhotoFileClass::Other) return true;
    // Read once per path and computation, like the file's stamp.
    auto it = taken_.find(current);
    if (it == taken_.end())
      it = taken_.emplace(current, capture_time_for_stamp(fs::path(current))).first;
    if (!it->second) return true;
    return it->second->seconds <= start + kCaptureSlackSeconds;
  }

  bool counts(Send& s, const OutcomeRow& outcome, const std::string& current) {
    const std::optional<SourceStamp>& now = stamp_now(current);
    if (!now) return true; // a missing file keeps its record
    const auto& stamps = stamps_of(s);
    if (auto it = stamps.find(outcome.source_path); it != stamps.end())
      return source_unchanged(fs::path(current), it->second, *now);
    const std::optional<std::int64_t> start = utc_seconds(s.row.started_at);
    if (!start) return true;
    const bool byte_copy = outcome.ok && current == outcome.source_path &&
                           recipe_is_byte_copy(recipe_of(s), outcome.source_path);
    const bool resized = byte_copy && now->size != outcome.bytes;
    const bool inside = keeps_metadata_inside(fs::path(current));
    if (now->mtime_ms) {
      const bool later = *now->mtime_ms > *start * 1000;
      if (resized) return inside && later && capture_allows(current, *start);
      return !later || capture_allows(current, *start);
    }
    return !(resized && !inside);
  }

  std::unordered_set<std::string> requested_;
  std::unordered_set<std::string> reachable_;
  std::vector<db::FtpSend> sends_;
  std::unordered_map<std::string, std::vector<db::PathRename>> renames_;
  std::map<std::int64_t, std::string> stamp_texts_;
  std::map<std::int64_t, std::set<std::string>> resets_;
  std::unordered_map<std::string, std::optional<SourceStamp>> now_;
  std::unordered_map<std::string, std::optional<CaptureTime>> taken_;
};

json null_or(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json sent_map(const DeliveryState& state) {
  json sent = json::object();
  for (const auto& [path, marks] : state.sent) {
    json list = json::array();
    for (const SentMark& m : marks)
      list.push_back({{"destination", m.destination}, {"finished_at", null_or(m.finished_at)}});
    sent[path] = std::move(list);
  }
  return sent;
}

} // namespace

DeliveryState delivery_state_compute(db::DbPool& pool, const std::vector<std::string>& paths) {
  DeliveryState state;
  std::unordered_set<std::string> decided;
  LogWalk(pool, paths)
      .run([&](const db::FtpSend& send, const OutcomeRow& outcome, const std::string& current) {
        if (outcome.ok) {
          state.sent[current].push_back({send.destination_name, send.finished_at});
          decided.insert(current);
        } else if (decided.insert(current).second) {
          state.failed[current] = {send.destination_name, send.finished_at, outcome.error};
        }
      });
  return state;
}

std::size_t marks_reset_apply(db::DbPool& pool, const std::vector<std::string>& paths) {
  std::map<std::int64_t, std::set<std::string>> additions;
  std::unordered_set<std::string> reset;
  LogWalk(pool, paths)
      .run([&](const db::FtpSend& send, const OutcomeRow& outcome, const std::string& current) {
        additions[send.id].insert(outcome.source_path);
        reset.insert(current);
      });
  db::ftp_sends_add_reset_sources(pool, additions);
  return reset.size();
}

json to_json(const DeliveryState& state) {
  json failed = json::object();
  for (const auto& [path, m] : state.failed)
    failed[path] = {{"destination", m.destination},
                    {"finished_at", null_or(m.finished_at)},
                    {"error", null_or(m.error)}};
  return {{"sent", sent_map(state)}, {"failed", std::move(failed)}};
}

json sent_to_json(const DeliveryState& state) { return sent_map(state); }

} // namespace lumora::ftp
