#include "ftp/delivery_state.hpp"

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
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

// What a finished send says, read and parsed once per process: a finished
// row's file list, outcomes and recipe never change. Keyed by the row's head
// as well as its id, and kept per database file, so another database's row of
// the same id is read afresh.
struct SendRecords {
  db::FtpSendHead head;
  std::vector<OutcomeRow> rows;
  std::string recipe_json;
  // The sources' stamps are stored before the send is marked finished.
  std::map<std::string, SourceStamp> stamps;
};
using Records = std::shared_ptr<const SendRecords>;

// One outcome of a finished send, as found through the path it was sent from.
struct Hit {
  std::size_t rank;  // the send's place in the log, newest first
  std::size_t index; // the outcome's place in its send
  const SendRecords* send;
};

// The finished sends of one database with, for each source path, the
// outcomes that name it; a walk asks only for the paths that can reach the
// requested ones instead of reading every outcome of the log.
class SendIndex {
public:
  // Reads and adds the sends among heads it does not hold; heads is the whole
  // log, newest first. Throws the database error of the read.
  void update(db::DbPool& pool, const std::vector<db::FtpSendHead>& heads) {
    std::vector<std::int64_t> missing;
    {
      std::lock_guard lock(mutex_);
      for (const db::FtpSendHead& head : heads) {
        if (head.status == "running") continue;
        auto it = sends_.find(head.id);
        if (it == sends_.end() || !(it->second->head == head)) missing.push_back(head.id);
      }
    }
    if (missing.empty()) return;
    const auto texts = db::ftp_sends_record_texts(pool, missing);
    std::vector<Records> read;
    for (const db::FtpSendHead& head : heads) {
      if (head.status == "running") continue;
      auto it = texts.find(head.id);
      if (it == texts.end()) continue;
      auto records = std::make_shared<SendRecords>();
      records->head = head;
      records->rows = outcomes_of(head, it->second);
      records->recipe_json = it->second.recipe_json;
      if (it->second.source_stamps_json != "{}") try {
          records->stamps = source_stamps_from_json(it->second.source_stamps_json);
        } catch (const std::exception&) {
          records->stamps.clear();
        }
      read.push_back(std::move(records));
    }
    std::lock_guard lock(mutex_);
    for (Records& records : read) {
      auto [it, added] = sends_.try_emplace(records->head.id, records);
      if (!added) {
        if (it->second->head == records->head) continue; // another walk read it meanwhile
        it->second = records;
        stale_ = true;
      }
      held_ += records->rows.size() + 1;
      if (!stale_) add_paths(*records);
    }
    if (held_ > kBound) {
      // Past the bound only what this log holds now is kept.
      std::unordered_set<std::int64_t> now;
      for (const db::FtpSendHead& head : heads)
        now.insert(head.id);
      std::erase_if(sends_, [&](const auto& entry) { return !now.count(entry.first); });
      stale_ = true;
    }
    if (stale_) rebuild();
  }

  // The outcomes recorded under any of the paths, of the sends in heads, in
  // the log's order (newest send first, then stored order). The records stay
  // alive through keep.
  std::vector<Hit> hits(const std::vector<db::FtpSendHead>& heads,
                        const std::unordered_set<std::string>& paths, std::vector<Records>& keep) {
    std::unordered_map<std::int64_t, std::size_t> rank;
    for (std::size_t i = 0; i < heads.size(); ++i)
      if (heads[i].status != "running") rank.emplace(heads[i].id, i);
    std::vector<Hit> out;
    std::lock_guard lock(mutex_);
    std::unordered_set<const SendRecords*> kept;
    for (const std::string& path : paths) {
      auto found = by_path_.find(path);
      if (found == by_path_.end()) continue;
      for (const auto& [id, index] : found->second) {
        auto r = rank.find(id);
        auto send = sends_.find(id);
        if (r == rank.end() || send == sends_.end() || !(send->second->head == heads[r->second]))
          continue;
        out.push_back({r->second, index, send->second.get()});
        if (kept.insert(send->second.get()).second) keep.push_back(send->second);
      }
    }
    std::sort(out.begin(), out.end(), [](const Hit& a, const Hit& b) {
      return a.rank != b.rank ? a.rank < b.rank : a.index < b.index;
    });
    return out;
  }

private:
  static constexpr std::size_t kBound = 1'000'000;

  static std::vector<OutcomeRow> outcomes_of(const db::FtpSendHead& head,
                                             const db::FtpSendRecordTexts& texts) {
    std::vector<OutcomeRow> rows;
    try {
      rows = outcome_rows_from_json(texts.outcomes_json);
    } catch (const std::exception&) {
      rows.clear();
    }
    for (OutcomeRow& r : rows)
      if (r.error) r.error = error_headline(*r.error);
    if (rows.empty() && head.status == "failed") {
      const std::optional<std::string> why =
          head.error ? error_headline(*head.error) : std::nullopt;
      for (std::string& path : string_list(texts.file_paths_json))
        rows.push_back(OutcomeRow{std::move(path), 0, false, why, {}, {}, {}});
    }
    return rows;
  }

  void add_paths(const SendRecords& records) {
    for (std::size_t i = 0; i < records.rows.size(); ++i)
      by_path_[records.rows[i].source_path].emplace_back(records.head.id, i);
  }

  void rebuild() {
    by_path_.clear();
    held_ = 0;
    for (const auto& [id, records] : sends_) {
      held_ += records->rows.size() + 1;
      add_paths(*records);
    }
    stale_ = false;
  }

  std::mutex mutex_;
  std::unordered_map<std::int64_t, Records> sends_;
  std::unordered_map<std::string, std::vector<std::pair<std::int64_t, std::size_t>>> by_path_;
  std::size_t held_ = 0;
  bool stale_ = false;
};

// The index of the database at the pool's path, told apart from an earlier
// file at the same path by its inode. A handful are kept (tests open many).
std::shared_ptr<SendIndex> send_index(db::DbPool& pool) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<SendIndex>> indexes;
  std::string key = pool.path().string();
  struct stat st {};
  if (::stat(pool.path().c_str(), &st) == 0)
    key += '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
  std::lock_guard lock(mutex);
  auto it = indexes.find(key);
  if (it == indexes.end()) {
    if (indexes.size() >= 8) indexes.clear(); // a walk still running keeps its own
    it = indexes.emplace(key, std::make_shared<SendIndex>()).first;
  }
  return it->second;
}

// One walk of the send log by the rules both the state and the reset follow;
// visit is called for every record that counts, newest send first.
class LogWalk {
public:
  using Visit = std::function<void(const db::FtpSendHead&, const OutcomeRow&, const std::string&)>;

  LogWalk(db::DbPool& pool, const std::vector<std::string>& paths)
      : requested_(paths.begin(), paths.end()) {
    heads_ = db::ftp_sends_heads(pool);
    index_ = send_index(pool);
    index_->update(pool, heads_);
    // Every path a requested photo may have had before: only outcomes
    // recorded under one of these can land on a requested path.
    try {
      renames_ = db::path_renames_toward(pool, requested_, reachable_);
    } catch (const std::exception&) {
      renames_.clear();
      reachable_ = requested_;
    }
    resets_ = db::ftp_sends_reset_sources(pool);
  }

  void run(const Visit& visit) {
    if (requested_.empty()) return;
    std::vector<Records> keep;
    std::optional<Send> s;
    for (const Hit& hit : index_->hits(heads_, reachable_, keep)) {
      const SendRecords& send = *hit.send;
      if (!s || &s->row != &send) s.emplace(send);
      const OutcomeRow& outcome = send.rows[hit.index];
      const std::string& current = follow_renames(outcome.source_path, send.head.started_at);
      if (!requested_.count(current)) continue;
      if (auto it = resets_.find(send.head.id);
          it != resets_.end() && it->second.count(outcome.source_path))
        continue;
      if (counts(*s, outcome, current)) visit(send.head, outcome, current);
    }
  }

private:
  struct Send {
    explicit Send(const SendRecords& r) : row(r) {}
    const SendRecords& row;
    std::optional<SendRecipe> recipe;
    std::optional<std::optional<std::int64_t>> start;
  };

  // The path the recorded one leads to: the recorded text itself or a rename's new path.
  const std::string& follow_renames(const std::string& recorded,
                                    const std::string& started_at) const {
    const std::string* current = &recorded;
    std::int64_t last_id = 0;
    const std::string* bound = &started_at;
    for (int step = 0; step < kMaxRenames; ++step) {
      auto group = renames_.find(*current);
      if (group == renames_.end()) break;
      const db::PathRename* next = nullptr;
      for (const db::PathRename& r : group->second)
        if (r.id > last_id && (!bound || !(r.renamed_at < *bound))) {
          next = &r;
          break;
        }
      if (!next) break;
      current = &next->new_path;
      last_id = next->id;
      bound = nullptr;
    }
    return *current;
  }

  const std::optional<SourceStamp>& stamp_now(const std::string& path) {
    auto it = now_.find(path);
    if (it == now_.end()) it = now_.emplace(path, source_stamp_now(fs::path(path))).first;
    return it->second;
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
    const auto& stamps = s.row.stamps;
    if (auto it = stamps.find(outcome.source_path); it != stamps.end())
      return source_unchanged(fs::path(current), it->second, *now);
    if (!s.start) s.start = utc_seconds(s.row.head.started_at);
    const std::optional<std::int64_t>& start = *s.start;
    if (!start) return true;
    const bool byte_copy = outcome.ok && current == outcome.source_path &&
                           recipe_is_byte_copy(recipe_of(s), outcome.source_path);
    const bool resized = byte_copy && now->size != outcome.bytes;
    if (now->mtime_ms) {
      const bool later = *now->mtime_ms > *start * 1000;
      if (resized)
        return keeps_metadata_inside(fs::path(current)) && later && capture_allows(current, *start);
      return !later || capture_allows(current, *start);
    }
    return !(resized && !keeps_metadata_inside(fs::path(current)));
  }

  std::unordered_set<std::string> requested_;
  std::unordered_set<std::string> reachable_;
  std::vector<db::FtpSendHead> heads_;
  std::shared_ptr<SendIndex> index_;
  std::unordered_map<std::string, std::vector<db::PathRename>> renames_;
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
      .run([&](const db::FtpSendHead& send, const OutcomeRow& outcome, const std::string& current) {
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
      .run([&](const db::FtpSendHead& send, const OutcomeRow& outcome, const std::string& current) {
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
