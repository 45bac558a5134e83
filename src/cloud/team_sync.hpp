#pragma once
// The team check: one account's linked teams brought in step with the cloud,
// one check at a time under the process-wide check permit, and the hourly
// task that starts one in the background.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "cloud/team_records.hpp"
#include "db/pool.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud {

inline constexpr std::string_view kCheckRunning = "A Cloud check is already running.";
inline constexpr std::string_view kNotSignedInSkip = "Not signed in to Lumora Cloud.";
inline constexpr std::string_view kNoLinkedTeams =
    "No teams from this Cloud account are on Rizovaz.";
inline constexpr std::string_view kNoTeamsPicked = "No teams picked.";
inline constexpr std::int64_t kHourlyMaxAge = 3300;

// One permit, handed out in arrival order (std::mutex makes no such promise).
class CheckPermit {
public:
  // Owns the permit until it goes, however the holder's work ends.
  class Hold {
  public:
    explicit Hold(CheckPermit* permit) : permit_(permit) {}
    Hold(Hold&& o) noexcept : permit_(std::exchange(o.permit_, nullptr)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
      if (permit_ != nullptr) permit_->release();
    }

  private:
    CheckPermit* permit_;
  };

  Hold take();
  // None when it is held or others wait for it.
  std::optional<Hold> try_take();
  // Tests only: called as a caller starts to wait.
  void set_wait_hook(std::function<void()> hook);

private:
  void release();

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::function<void()> wait_hook_;
};

CheckPermit& cloud_check_permit();

// The organization's linked teams with their sync rows, by category name,
// then team name (NOCASE), under one hold of the writer.
std::vector<db::CloudTeamSyncRow> linked_teams_for_sync(db::DbPool& pool,
                                                        std::int64_t organization_id);
// The ids of the rows whose sync is on and, when picked is given, among it;
// in the rows' order.
std::vector<std::int64_t> teams_to_check(const std::vector<db::CloudTeamSyncRow>& rows,
                                         const std::vector<std::int64_t>* picked);

// The body of one check; throws its failure, with the causes chained.
TeamSyncSummary sync_cloud_teams(AppState& app, const TeamCheckScope& scope);

// With wait false, a permit held by another check answers the "already
// running" summary at once; with wait true the call queues behind it.
TeamSyncSummary cloud_teams_check(AppState& app, TeamCheckScope scope, bool wait);

// Sleeps the time unless stop comes first; false when stopped.
using TeamSyncWait = std::function<bool(std::chrono::seconds, std::stop_token)>;
bool wait_or_stop(std::chrono::seconds time, std::stop_token stop);

inline constexpr std::chrono::seconds kTagwiseRetry{300};
inline constexpr std::chrono::seconds kHourlyPause{3600};

// Runs after the start-up task's 90 s delay; ends when stop is requested.
void team_sync_task(AppState& app, std::stop_token stop, const TeamSyncWait& wait = wait_or_stop);
// One hourly pass: checks only when a cloud organization and a session exist.
void team_sync_pass(AppState& app);

} // namespace lumora::cloud
