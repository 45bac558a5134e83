/*
 * Fetches headshot pictures one by one into the cache folder and answers one row for each request,
 * in the order of the requests. Each address is resolved, checked and fetched, and the body is
 * written under a name made from the person id. After the folder and the client are ready, a
 * failure is kept in its own row and the loop goes on. The small address and name functions hold
 * the rules and touch neither disk nor network.
 */
#include "cloud/headshots.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>

#include "api/http_text.hpp"
#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/progress.hpp"
#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"

namespace lumora::cloud {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "lumora_local_lib::cloud::headshots";

// Equality compares the three texts exactly, so it relies on origin_of giving lower-case schemes
// and hosts and a port that is filled in.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Through libcurl's own parser, so the check sees the address as the fetch will.
std::optional<Origin> origin_of(std::string_view address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return std::nullopt;
  const std::string text(address);
  // With no flags set, libcurl refuses an address without a scheme instead of guessing one, so
  // such an address has no origin.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
    // libcurl allocates the part for the caller, so it is copied and then given back with
    // curl_free.
    std::string out(value);
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{ascii_lower(*scheme), ascii_lower(*host), *port};
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// cannot loop.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

} // namespace

json headshot_download_json(const HeadshotDownload& row) {
  json out = json::object();
  out["person_id"] = row.person_id;
  out["file_path"] = row.file_path ? json(*row.file_path) : json(nullptr);
  out["error"] = row.error ? json(*row.error) : json(nullptr);
  return out;
}

std::string headshot_address(std::string_view url, std::string_view photo_host) {
  if (url.substr(0, 4) == "http") return replace_all(std::string(url), "/_v/headshot/", "/");
  return fmt::format("{}/{}", photo_host, url);
}

bool headshot_address_allowed(std::string_view address, std::string_view photo_host) {
  const auto origin = origin_of(address);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  const auto host = origin_of(photo_host);
  return host && *host == *origin;
}

std::string headshot_extension(std::string_view address) {
  std::string_view s = address.substr(0, address.find('?'));
  if (auto slash = s.rfind('/'); slash != std::string_view::npos) s.remove_prefix(slash + 1);
  const auto dot = s.rfind('.');
  if (dot == std::string_view::npos) return "jpg";
  const std::string_view ext = s.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return "jpg";
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "jpg";
  return ascii_lower(ext);
}

// Works byte by byte, so a letter of two UTF-8 bytes becomes "__". Dots are replaced as well, so
// kStagedMark in a file name can come only from the staging and headshot_kept_path cuts the right
// place.
std::string headshot_file_stem(std::string_view person_id) {
  std::string out(person_id);
  for (char& c : out)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_'))
      c = '_';
  return out;
}

std::string headshot_kept_path(std::string_view staged_path) {
  const fs::path path(staged_path);
  std::string name = path.filename().string();
  // Only the file name is searched, so a folder that happens to contain the mark stays as it is. A
  // path without the mark comes back unchanged.
  const auto at = name.find(kStagedMark);
  if (at == std::string::npos) return std::string(staged_path);
  name.erase(at, kStagedMark.size());
  return path_text(path.parent_path() / name);
}

std::vector<HeadshotDownload> download_headshots(AppState& app,
                                                 const std::vector<HeadshotRequest>& requests) {
  const auto cache = platform::cache_dir();
  if (!cache) throw CommandError("resolving app cache dir");
  const fs::path folder = *cache / kHeadshotFolder;
  const fs::path team_folder = folder / kTeamHeadshotFolder;
  const bool any_team = std::any_of(requests.begin(), requests.end(),
                                    [](const HeadshotRequest& r) { return r.for_team; });
  std::error_code ec;
  // create_directories makes the parents too, and the team folder lies inside the plain one, so
  // this one call also serves a batch that mixes both kinds.
  fs::create_directories(any_team ? team_folder : folder, ec);
  if (ec)
    throw ChainedError(fmt::format("creating {}", path_text(any_team ? team_folder : folder)),
                       std::system_error(ec, ec.message()));
  const api::HttpClient client = transfer_client();

  // Only relative addresses need it; a bad setting fails those rows alone.
  std::string photo_host;
  // Kept as text instead of thrown, so that rows with absolute addresses can still be fetched when
  // the setting is bad.
  std::string photo_host_error;
  try {
    if (app.db)
      photo_host = photo_host_url(*app.db);
    else
      photo_host = default_photo_host();
  } catch (const std::exception& e) {
    photo_host_error = e.what();
  }

  std::vector<HeadshotDownload> rows;
  std::uint64_t failed = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const HeadshotRequest& request = requests[i];
    HeadshotDownload row{request.person_id, std::nullopt, std::nullopt};
    const auto fail = [&](std::string text) { row.error = std::move(text); };
    const std::string url(trim_unicode_white_space(request.headshot_url));
    if (url.empty() || url == "pending") {
      fail("no headshot on file");
    } else if (url.substr(0, 4) != "http" && !photo_host_error.empty()) {
      fail(photo_host_error);
    } else {
      const std::string address = headshot_address(url, photo_host);
      // headshot_address_allowed answers false for an unreadable address too, so this test comes
      // first to keep the refusal text for addresses that could be read.
      if (!origin_of(address)) {
        fail("network error");
      } else if (!headshot_address_allowed(address, photo_host)) {
        log::warn(kTarget, "refused the headshot address of person {}", request.person_id);
        fail(std::string(kHeadshotRefused));
      } else {
        api::HttpRequest get = client.request("GET", address);
        get.body_limit = kHeadshotBodyLimit;
        // Stays empty when send throws. The catch has then set the row's error, and both branches
        // below are skipped.
        std::optional<api::HttpResponse> reply;
        try {
          reply = client.send(get);
        } catch (const std::exception& e) {
          const std::string over = api::body_limit_text(kHeadshotBodyLimit);
          // The size limit is recognised by its message alone, so this depends on the client
          // throwing exactly the text of body_limit_text.
          fail(e.what() == over ? over : "network error");
          log::info(kTarget, "headshot of person {}: {}", request.person_id, e.what());
        }
        if (reply && (reply->status < 200 || reply->status > 299)) {
          fail("server returned " + api::status_with_standard_phrase(reply->status));
        } else if (reply) {
          // Person "p1", staged, with an address ending in ".png" gives "p1.incoming.png", which
          // leaves a kept "p1.png" untouched.
          const fs::path file =
              (request.for_team ? team_folder : folder) /
              fmt::format("{}{}.{}", headshot_file_stem(request.person_id),
                          request.staged ? kStagedMark : "", headshot_extension(address));
          try {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply->body.data());
            write_file_atomic(file, std::span<const std::uint8_t>(bytes, reply->body.size()));
            // Set only once the write has succeeded, so a row never carries both a path and an
            // error.
            row.file_path = path_text(file);
          } catch (const std::exception& e) {
            log::warn(kTarget, "writing {}: {}", path_text(file), e.what());
            fail(fmt::format("writing {}", path_text(file)));
          }
        }
      }
    }
    // Counted before the event goes out, so the event's failed count includes the row it reports.
    if (row.error) ++failed;
    rows.push_back(row);
    try {
      emit_transfer_progress(app, kHeadshotProgressEvent,
                             TransferProgress{"download", i + 1, requests.size(), failed,
                                              request.person_id, std::nullopt, std::nullopt});
    } catch (const std::exception&) {
      // progress is a courtesy; the download goes on
    }
  }
  return rows;
}

} // namespace lumora::cloud
