// Which card frames were ingested before and whether their earlier copies are
// still there. The rows are read under the writer lock in one go; the drives
// are examined without it, since a drive that stopped answering costs seconds.
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/ingest/ingest.hpp"
#include "core/blocking_step.hpp"
#include "core/error.hpp"
#include "core/record.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/volumes.hpp"
#include "processing/companion_files.hpp"

namespace lumora::ingest_commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands::ingest";

// One ledger row that may be an earlier copy of a frame. backfilled marks a row whose match decide
// reports as via_index.
struct Candidate {
  std::int64_t id = 0;
  std::string dest_path;
  std::optional<std::string> dest_volume_uuid;
  bool backfilled = false;
};

// Gone is the only state that gets a ledger row deleted, so it must mean that the file is missing
// while its drive is there. Offline and Unknown stand for copies that cannot be checked now.
enum class CopyState { Present, Offline, Unknown, Gone };

struct FrameQueryArg {
  FrameQuery frame;

  static constexpr std::array<std::string_view, 4> kFields = {"name", "size", "subsec_ms",
                                                              "capture_at"};
  static FrameQueryArg from_arg(const json& v) {
    records::Fields f(v, "FrameQuery");
    return {{f.required<std::string>("name"), f.required<std::uint64_t>("size"),
             f.optional<std::int32_t>("subsec_ms"), f.optional<std::int64_t>("capture_at")}};
  }
};

std::optional<std::int32_t> subsec_of(const db::Row& row, std::int64_t id) {
  std::optional<std::int64_t> v = row.get<std::optional<std::int64_t>>(2);
  if (!v) return std::nullopt;
  // Cutting the value to 32 bits could make it equal another burst frame's milliseconds. The throw
  // ends the whole lookup, not just this row, and reaches the caller as a CommandError.
  if (*v < INT32_MIN || *v > INT32_MAX)
    throw std::runtime_error(fmt::format(
        "ingest ledger row {}: capture_subsec_ms {} does not fit a 32-bit value", id, *v));
  return static_cast<std::int32_t>(*v);
}

// The list at position i belongs to frames[i]; a frame without a matching row keeps an empty list,
// so the positions stay aligned.
std::vector<std::vector<Candidate>> read_candidates(db::DbPool& pool,
                                                    const std::vector<FrameQuery>& frames) {
  std::vector<std::vector<Candidate>> out(frames.size());
  pool.with_writer([&](db::Connection& conn) {
    // Prepared once and bound anew for each key. The column numbers read below and in subsec_of
    // follow the order of this SELECT. Sorting by dest_path makes the choice among equal copies in
    // decide repeatable.
    db::Statement select = conn.prepare(
        "SELECT id, dest_path, capture_subsec_ms, dest_volume_uuid, backfilled FROM ingest_ledger "
        "WHERE frame_key = ?1 ORDER BY dest_path");
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const FrameQuery& frame = frames[i];
      // The writer's lower-casing, so "IMG_É1.JPG" finds "img_é1.jpg".
      const std::string name = lower_case(lossy_utf8(frame.name));
      const std::string capture = frame.capture_at ? std::to_string(*frame.capture_at) : "";
      // A frame img_1.jpg of 5000 bytes taken at 1700000000 is looked up as
      // "img_1.jpg|1700000000|5000" and then as "img_1.jpg|1700000000|". Without a capture time
      // the middle part is empty and the second key is left out, since it would hold nothing but
      // the name.
      std::vector<std::string> keys = {fmt::format("{}|{}|{}", name, capture, frame.size)};
      // Rows made from the photo index know no size.
      if (frame.capture_at) keys.push_back(fmt::format("{}|{}|", name, capture));
      for (const std::string& key : keys) {
        select.bind({key});
        while (select.step()) {
          db::Row row = select.row();
          Candidate c;
          c.id = row.get<std::int64_t>(0);
          c.dest_path = row.get<std::string>(1);
          std::optional<std::int32_t> subsec = subsec_of(row, c.id);
          c.dest_volume_uuid = row.get<std::optional<std::string>>(3);
          c.backfilled = row.get<std::int64_t>(4) != 0;
          // Burst frames share name, second and size; only the milliseconds differ.
          if (frame.subsec_ms && subsec && *frame.subsec_ms != *subsec) continue;
          out[i].push_back(std::move(c));
        }
        select.reset();
      }
    }
  });
  return out;
}

// An identity starting with "path:" is no volume UUID, so comparing it with the one of the mounted
// drive would always report a different drive.
bool is_real_uuid(const std::optional<std::string>& identity) {
  return identity && !identity->empty() && identity->rfind("path:", 0) != 0;
}

// The state of each earlier copy, every drive asked at most once per call.
class CopyStates {
public:
  CopyState of(const Candidate& c) {
    // The volume belongs to the key because two rows can name the same path on different cards,
    // and one may be Present while the other is Offline.
    auto key = std::make_pair(c.dest_path, c.dest_volume_uuid);
    if (auto it = states_.find(key); it != states_.end()) return it->second;
    CopyState state = examine(c);
    states_.emplace(std::move(key), state);
    return state;
  }

private:
  // Goes from the drive to the file. Were the file tested first, a copy on an unplugged drive
  // would look missing, be called Gone and lose its row.
  CopyState examine(const Candidate& c) {
    // The system would read such a path only up to its NUL, a file that is not this one.
    if (c.dest_path.find('\0') != std::string::npos) return CopyState::Unknown;
    const fs::path path(c.dest_path);
    const std::string root = platform::volume_mount_root_text(path);
    if (!root.empty()) {
      auto mounted = mounted_.find(root);
      if (mounted == mounted_.end())
        mounted = mounted_.emplace(root, platform::is_on_mounted_volume_within(root)).first;
      if (!mounted->second) return CopyState::Offline;
    }
    // When the UUID of the mounted volume cannot be read, this test decides nothing and the file
    // itself is examined.
    if (is_real_uuid(c.dest_volume_uuid)) {
      const std::string key = platform::volume_key_of_path(path);
      auto current = uuids_.find(key);
      if (current == uuids_.end())
        current = uuids_.emplace(key, platform::volume_uuid_of_path(key)).first;
      // Another card mounted under the same name: the copy is elsewhere, not gone.
      if (current->second && *current->second != *c.dest_volume_uuid) return CopyState::Offline;
    }
    switch (processing::path_presence(path)) {
    case processing::PathPresence::Present: return CopyState::Present;
    case processing::PathPresence::Missing: return CopyState::Gone;
    case processing::PathPresence::Unreadable: return CopyState::Unknown;
    }
    return CopyState::Unknown;
  }

  std::map<std::pair<std::string, std::optional<std::string>>, CopyState> states_;
  // Keyed by mount root.
  std::map<std::string, bool> mounted_;
  // Keyed by volume; an empty value records that the UUID could not be read, so that drive is not
  // asked again either.
  std::map<std::string, std::optional<std::string>> uuids_;
};

// states[k] must belong to candidates[k]. hit says that the ledger has a row for the frame; skip
// is set only if one of the copies matches a pass below.
FrameLookup decide(const std::vector<Candidate>& candidates, const std::vector<CopyState>& states) {
  FrameLookup out;
  if (candidates.empty()) return out;
  out.hit = true;
  struct Pass {
    CopyState state;
    bool backfilled;
  };
  // In order of preference: if one ingested copy is Offline and another is Present, the Present
  // one is reported. A backfilled row counts only when its file is Present; if it is Offline or
  // Unknown, it does not make the frame skip.
  constexpr Pass kPasses[] = {{CopyState::Present, false},
                              {CopyState::Offline, false},
                              {CopyState::Unknown, false},
                              {CopyState::Present, true}};
  for (const Pass& pass : kPasses) {
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      if (states[k] != pass.state || candidates[k].backfilled != pass.backfilled) continue;
      out.skip = true;
      out.dest_path = candidates[k].dest_path;
      out.dest_exists = pass.state == CopyState::Present;
      out.dest_offline = pass.state == CopyState::Offline;
      out.dest_unknown = pass.state == CopyState::Unknown;
      out.via_index = pass.backfilled;
      return out;
    }
  }
  // No copy qualified: hit stays true, skip stays false, and the path of the first row is still
  // reported.
  out.dest_path = candidates.front().dest_path;
  return out;
}

// Forgets the copies found gone; a failure only leaves them for the next lookup.
void prune(db::DbPool& pool, const std::set<std::int64_t>& ids) {
  if (ids.empty()) return;
  try {
    const std::int64_t deleted = pool.with_writer([&](db::Connection& conn) {
      // One transaction for the whole set: a failure part-way leaves all the rows in place.
      return db::transaction(conn, [&] {
        db::Statement del = conn.prepare("DELETE FROM ingest_ledger WHERE id = ?1");
        std::int64_t n = 0;
        for (std::int64_t id : ids) {
          db::execute(del, {id});
          // Added up per statement, because a row may have been deleted since it was read; it then
          // counts as 0.
          n += conn.changes();
        }
        return n;
      });
    });
    log::info(kTarget, "ingest ledger: pruned {} row(s) whose file is gone from a mounted volume",
              deleted);
  } catch (const std::exception&) {
  }
}

json ingest_ledger_lookup(AppState& app, const Args& args) {
  std::vector<FrameQuery> frames;
  for (FrameQueryArg& f : records::required_record_list<FrameQueryArg>(args, "frames"))
    frames.push_back(std::move(f.frame));
  // Answered before the database is touched.
  if (frames.empty()) return json::array();
  db::DbPool& pool = args.state(app.db, "pool");
  return blocking_step("ledger task join", [&] {
    std::vector<FrameLookup> answers;
    try {
      answers = lookup_frames(pool, frames);
    } catch (const std::runtime_error& e) {
      throw CommandError(e.what());
    }
    json out = json::array();
    for (const FrameLookup& a : answers)
      out.push_back(to_json(a));
    return out;
  });
}

} // namespace

json to_json(const FrameLookup& a) {
  json j;
  j["hit"] = a.hit;
  j["skip"] = a.skip;
  // JSON text has to be valid UTF-8, which a file path need not be.
  j["dest_path"] = a.dest_path ? json(lossy_utf8(*a.dest_path)) : json(nullptr);
  j["dest_exists"] = a.dest_exists;
  j["dest_offline"] = a.dest_offline;
  j["dest_unknown"] = a.dest_unknown;
  j["via_index"] = a.via_index;
  return j;
}

// Reads the rows, examines the copies, then deletes the rows of those that are gone. The database
// is taken for the first and last step only, and a single CopyStates serves all frames, so frames
// on one drive share its answers.
std::vector<FrameLookup> lookup_frames(db::DbPool& pool, const std::vector<FrameQuery>& frames) {
  const std::vector<std::vector<Candidate>> candidates = read_candidates(pool, frames);
  CopyStates copies;
  std::vector<FrameLookup> answers;
  answers.reserve(frames.size());
  std::set<std::int64_t> gone;
  for (const std::vector<Candidate>& list : candidates) {
    std::vector<CopyState> states;
    states.reserve(list.size());
    for (const Candidate& c : list) {
      states.push_back(copies.of(c));
      // A set, because two frames of one call can match the same row.
      if (states.back() == CopyState::Gone) gone.insert(c.id);
    }
    answers.push_back(decide(list, states));
  }
  // Runs after the answers are made, so a frame whose copies are all gone is still reported as a
  // hit this time; the next lookup no longer finds those rows if the deletion worked.
  prune(pool, gone);
  return answers;
}

void register_ledger(CommandTable& table) {
  table.add("ingest_ledger_lookup", ingest_ledger_lookup);
}

} // namespace lumora::ingest_commands
