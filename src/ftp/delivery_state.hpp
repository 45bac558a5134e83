#pragma once
// Which photos went out by FTP or SFTP and which failed at their latest
// attempt, worked out from the send log on demand: renames carry a photo's
// history to its current path, reset marks hide a send's record of it, and a
// send's identity stamps tell whether the file at the path is still the photo
// that was sent.
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.hpp"
#include "db/pool.hpp"

namespace lumora::ftp {

struct SentMark {
  std::string destination;
  std::optional<std::string> finished_at;
};

struct FailedMark {
  std::string destination;
  std::optional<std::string> finished_at;
  std::optional<std::string> error; // the headline of the outcome's error
};

struct DeliveryState {
  // Newest send first; a path can be in both maps (delivered, then failed).
  std::unordered_map<std::string, std::vector<SentMark>> sent;
  std::unordered_map<std::string, FailedMark> failed;
};

// Throws the database error of the send, stamp or reset reads; a failed read
// of the renames only stops renames being followed.
DeliveryState delivery_state_compute(db::DbPool& pool, const std::vector<std::string>& paths);

// Adds the recorded source path of every counted record of the given photos
// to its send's reset marks; answers how many of the photos lost a mark.
std::size_t marks_reset_apply(db::DbPool& pool, const std::vector<std::string>& paths);

json to_json(const DeliveryState& state);
json sent_to_json(const DeliveryState& state);

} // namespace lumora::ftp
