#pragma once
// Headshot pictures of cloud people, fetched one after the other into the
// cache folder "cloud-roster-import", with a progress event after each.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud_files.hpp"
#include "core/json.hpp"

namespace lumora {
struct AppState;
}

namespace lumora::cloud {

inline constexpr std::string_view kHeadshotProgressEvent = "cloud-headshot-progress";
// Far above any headshot; a body past it is refused and the earlier file kept.
inline constexpr std::size_t kHeadshotBodyLimit = std::size_t{16} << 20;

// The team check keeps its Cloud people's pictures in a folder of their own
// inside the cache folder: the roster import names its files by the same
// person ids, and the local people it makes keep their faces on those.
// Pictures stored before stay where their rows name them.
inline constexpr std::string_view kTeamHeadshotFolder = "teams";

struct HeadshotRequest {
  std::string person_id;
  std::string headshot_url;
  // Saved beside the kept picture (headshot_kept_path names it), which a
  // reference face may rest on until the new one is taken.
  bool staged = false;
  // A Cloud team's person (the team check), else a card of the roster import.
  bool for_team = false;
};

// Exactly one of file_path and error.
struct HeadshotDownload {
  std::string person_id;
  std::optional<std::string> file_path;
  std::optional<std::string> error;
};
json headshot_download_json(const HeadshotDownload& row);

// The address a roster's URL is fetched from (absolute ones lose their
// "/_v/headshot/" part, relative ones go under the photo host).
std::string headshot_address(std::string_view url, std::string_view photo_host);
// Whether an address may be fetched: https, or exactly the photo host's
// scheme, host and port.
bool headshot_address_allowed(std::string_view address, std::string_view photo_host);
// "png", "jpeg", …; "jpg" when the address names no short alphanumeric one.
std::string headshot_extension(std::string_view address);
// The person id with every character but letters, digits, "-" and "_" as "_".
std::string headshot_file_stem(std::string_view person_id);

inline constexpr std::string_view kHeadshotRefused =
    "headshot address refused: only https or the photo host";

inline constexpr std::string_view kStagedMark = ".incoming";
// The kept picture's path for a staged one ("p1.incoming.png" -> "p1.png").
std::string headshot_kept_path(std::string_view staged_path);

// Throws for the whole call only before the first request ("resolving app
// cache dir", "creating {}", "building transfer HTTP client").
std::vector<HeadshotDownload> download_headshots(AppState& app,
                                                 const std::vector<HeadshotRequest>& requests);

} // namespace lumora::cloud
