#pragma once
// The people of one checked cloud team applied to the local database: new
// people become subjects with a reference face from their headshot, changed
// ones are updated, leavers leave and returners come back. Every person is
// one transaction on the writer; face reading runs before it and the
// thumbnail and number reading after it, so the writer is never held across
// them. A person that fails is counted and noted, never stops the others.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cloud/roster.hpp"
#include "cloud/team_records.hpp"
#include "db/cloud_teams.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
namespace face {
class LocalEngine;
}
} // namespace lumora

namespace lumora::cloud {

// A field of a known person against what the cloud said last time.
struct FieldChange {
  enum class Kind { kUnchanged, kCleared, kNew };
  Kind kind = Kind::kUnchanged;
  std::optional<std::string> value; // kNew only
  bool changed() const { return kind != Kind::kUnchanged; }
  bool operator==(const FieldChange&) const = default;
};

struct CloudPersonUpdate {
  CloudRosterPerson person;
  bool known = false;
  // Known people only.
  std::optional<std::string> name_change;
  FieldChange jersey;
  FieldChange position;
  std::int64_t subject_id = 0;
  bool moved = false;
  bool headshot_changed = false;

  bool has_change() const {
    return !known || name_change || jersey.changed() || position.changed() || moved ||
           headshot_changed;
  }
};

struct TeamPeoplePlan {
  std::vector<CloudPersonUpdate> updates;
  std::vector<std::int64_t> leavers; // ascending; empty when held
  std::unordered_set<std::string> fetched_ids;
  std::uint64_t no_picture = 0;
  std::uint64_t no_face = 0;
  bool leaves_held = false;
  bool list_complete = false;
};

// A downloaded headshot: where its bytes are now, where they are kept once a
// face is taken from them, and their SHA-256; or why there is none.
struct HeadshotFile {
  std::optional<std::string> path;
  std::optional<std::string> keep_path;
  std::string sha256;
  std::optional<std::string> error;
};
using HeadshotFiles = std::unordered_map<std::string, HeadshotFile>;
using DigestFillIns = std::map<std::int64_t, std::string>;

using IndexProgress = std::function<void(std::uint64_t done, std::uint64_t count)>;

inline constexpr std::string_view kNoPeopleHeld =
    "Cloud sent no people for this team (or more than Rizovaz asks for), so nobody was moved off "
    "it.";
inline constexpr std::size_t kMaxNotes = 5;

// Subject ids, ascending, of the organization's people who are on the team
// but not among the fetched ids.
std::vector<std::int64_t> leaver_candidates(const std::vector<db::CloudPeopleRow>& people,
                                            std::int64_t subcategory_id,
                                            const std::unordered_set<std::string>& fetched_ids);

// The subject's thumbnail from the picture (a failure is logged); when
// read_number, the number the headshot shows.
std::optional<std::string> finish_cloud_subject(AppState& app, std::int64_t subject_id,
                                                const std::string& picture, bool read_number);

// Throws only when the team's final update fails; the people committed
// before it stay.
TeamSyncRow import_cloud_person(db::DbPool& pool, const db::CloudTeamSyncRow& team,
                                const std::string& label, const TeamPeoplePlan& plan,
                                const HeadshotFiles& downloads, const DigestFillIns& fill_ins,
                                bool pictures, AppState& app, const IndexProgress& progress);

} // namespace lumora::cloud
