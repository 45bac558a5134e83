#pragma once
// The roster in force for a memo and the matching of its spoken numbers, names
// and teams against that roster's rows. Only memo_roster_context reads the
// database; the rest is plain work on the texts given.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/photo_state.hpp"
#include "db/pool.hpp"
#include "db/rosters.hpp"
#include "speech/mentions.hpp"

namespace lumora::speech {

// A roster row as the matcher reads it. roster_id is the row's roster (the
// version reader's for archived rows), not the row's own id.
struct MentionRosterEntry {
  std::string shortcode;
  std::string full_name;
  std::int64_t roster_id = 0;
  std::optional<std::string> jersey;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> team;
  bool is_common_code = false; // never matched by number or name
};

MentionRosterEntry mention_roster_entry(const db::RosterRow& row);

// The roster bound to a memo's folder. Unbound: no rows and no home team.
struct MemoRosterContext {
  bool bound = false;
  std::int64_t roster_id = 0;
  bool version_used = false;              // the rows are an archived version's
  std::optional<std::int64_t> version_id; // the binding's pinned version
  std::vector<db::RosterRow> rows;
  std::optional<std::string> home_team;
};

// The memo's parent folder as text (invalid UTF-8 replaced); empty when the
// path has none.
std::string memo_folder(std::string_view memo_path);

// The roster in force for the folder, with the current rows or those of the
// pinned version when that is not the roster's current one. Never fails: a
// failed binding lookup is no binding, a failed roster lookup counts as a
// version that is not current, and rows that cannot be read are none. Each
// read takes a reader of the pool for itself.
MemoRosterContext memo_roster_context(db::DbPool& pool, std::string_view folder);

// The team names heard for: each entry's team, then the home team, trimmed,
// blanks skipped; with two or more, in byte order and without a name whose
// fold repeats the one kept before it.
std::vector<std::string> roster_team_names(std::span<const MentionRosterEntry> entries,
                                           const std::optional<std::string>& home_team);

// The words of a folded team name that name the team on their own: runs of
// letters and digits of at least 4 bytes, "united", "club", "team" and "city"
// left out.
std::vector<std::string> team_name_words(std::string_view folded);

// A roster's entries with their names, numbers and teams folded once, for
// matching every memo of a folder against it. Cheap to copy; never changed.
class MentionRoster {
public:
  MentionRoster(std::vector<MentionRosterEntry> entries,
                const std::optional<std::string>& home_team);
  struct Prepared;
  const Prepared& prepared() const { return *prepared_; }

private:
  std::shared_ptr<const Prepared> prepared_;
};

MentionRoster mention_roster(const MemoRosterContext& context);

// The hits of a transcript against the entries, ordered by where their words
// start; their state is left empty. Any text gives a list, maybe empty.
std::vector<MemoHit> resolve_memo_mentions(std::string_view transcript,
                                           std::span<const MentionRosterEntry> entries,
                                           const std::optional<std::string>& home_team);
std::vector<MemoHit> resolve_memo_mentions(std::string_view transcript,
                                           const MentionRoster& roster);

// The hits of a stored transcript, each with its state from the row's two key
// lists (dismissed wins over confirmed); none unless the row is "done" with a
// transcript.
std::vector<MemoHit> build_memo_hits(const db::MemoTranscriptRow& row,
                                     const MemoRosterContext& context);
std::vector<MemoHit> build_memo_hits(const db::MemoTranscriptRow& row,
                                     const MentionRoster& roster);

} // namespace lumora::speech
