#include "cloud/transfer/download.hpp"

#include <algorithm>
#include <set>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "api/http_text.hpp"
#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/progress.hpp"
#include "cloud/transfer/requests.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/file_name.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "processing/ingest_copy.hpp"

namespace lumora::cloud::transfer {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "lumora_local_lib::cloud::transfer";

// A photo or clip of any size goes to disk as it arrives; this only stops a
// server that never ends its answer.
constexpr std::size_t kDownloadBodyLimit = std::size_t{1} << 40;

// What the sink throws when the pending file cannot take more, so a failed
// write is told apart from a failed transfer.
struct WriteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reason an entry failed, or none when its file is in place.
std::optional<std::string> fetch_one(const api::HttpClient& client, const std::string& url,
                                     const fs::path& dest_dir, const std::string& name) {
  if (!transfer_address_allowed(url))
    return "refused the download address: only https, or http to this computer, is allowed";
  const fs::path wanted = dest_dir / name;
  processing::PendingFile pending;
  try {
    pending = processing::create_pending_file(wanted);
  } catch (const std::exception& e) {
    log::warn(kTarget, "cloud download: {}", e.what());
    return fmt::format("writing {}", path_text(wanted));
  }
  struct Leftover {
    const fs::path& path;
    bool keep = false;
    ~Leftover() {
      if (!keep) ::unlink(path.c_str());
    }
  } leftover{pending.path};

  api::HttpRequest get = client.request("GET", url);
  get.body_limit = kDownloadBodyLimit;
  const int fd = pending.fd.get();
  get.body_sink = [fd](std::string_view piece) {
    if (!write_all(fd, piece)) throw WriteFailure(std::generic_category().message(errno));
  };
  api::HttpResponse reply;
  try {
    reply = client.send(get);
  } catch (const WriteFailure& e) {
    log::warn(kTarget, "cloud download: writing {}: {}", path_text(wanted), e.what());
    return fmt::format("writing {}", path_text(wanted));
  } catch (const std::exception& e) {
    log::info(kTarget, "cloud download of {}: {}", name, e.what());
    return std::string("network error");
  }
  if (reply.status < 200 || reply.status > 299)
    return fmt::format("server returned {}", api::status_with_standard_phrase(reply.status));
  // The pending file is private while it fills; the photo gets a new file's usual
  // mode. A folder that keeps no modes is no reason to lose the photo.
  if (::fchmod(fd, 0666 & ~current_umask()) != 0)
    log::warn(kTarget, "cloud download: setting the mode of {}: {}", path_text(wanted),
              std::generic_category().message(errno));
  if (::fsync(fd) != 0) {
    log::warn(kTarget, "cloud download: syncing {}: {}", path_text(wanted),
              std::generic_category().message(errno));
    return fmt::format("writing {}", path_text(wanted));
  }
  pending.fd.reset();
  try {
    (void)processing::place_without_replacing(pending.path, download_names(dest_dir, name));
    leftover.keep = true;
  } catch (const std::system_error& e) {
    if (e.code().value() == EEXIST)
      return std::string("no free name left: the name, its numbered forms and the -dup name are "
                         "all taken");
    log::warn(kTarget, "cloud download: {}", e.what());
    return fmt::format("writing {}", path_text(wanted));
  }
  return std::nullopt;
}

} // namespace

json download_result_json(const DownloadResult& r) {
  json out = json::object();
  out["downloaded"] = r.downloaded;
  out["failed"] = r.failed;
  out["dest_dir"] = r.dest_dir;
  return out;
}

std::string download_entry_name(const json& element) {
  std::string given;
  if (element.is_object())
    if (auto f = element.find("filename"); f != element.end() && f->is_string())
      given = f->get<std::string>();
  if (auto slash = given.rfind('/'); slash != std::string::npos) given.erase(0, slash + 1);
  std::optional<std::string> name = sanitize_received_name(given);
  while (name && name->starts_with('.')) {
    const std::size_t kept = name->find_first_not_of('.');
    if (kept == std::string::npos) return "photo.jpg";
    name = sanitize_received_name(std::string_view(*name).substr(kept));
  }
  return name ? *name : "photo.jpg";
}

processing::NameRule download_names(fs::path folder, std::string name) {
  const processing::NameSplit split = [&] {
    // Split at the last "." whatever its place: ".jpg" is stem "" and ".jpg".
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return processing::NameSplit{name, ""};
    return processing::NameSplit{name.substr(0, dot), name.substr(dot)};
  }();
  return [folder = std::move(folder), name = std::move(name),
          split](unsigned attempt) -> std::optional<fs::path> {
    if (attempt == 0) return folder / name;
    if (attempt <= 999)
      return folder / fmt::format("{}-{}{}", split.stem, attempt, split.extension);
    if (attempt == 1000) return folder / fmt::format("{}-dup{}", split.stem, split.extension);
    return std::nullopt;
  };
}

DownloadResult cloud_download_run(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                                  const std::vector<std::string>& photo_ids,
                                  const fs::path& dest_dir) {
  std::error_code ec;
  if (!fs::is_directory(dest_dir, ec)) throw CommandError("Destination folder doesn't exist");
  const TransferLimits limits = transfer_limits();
  const api::HttpClient client = transfer_client(limits.transfer_timeout, limits.connect_timeout);
  const std::string base = api_base_url(pool);

  DownloadResult result;
  result.dest_dir = path_text(dest_dir);
  std::uint64_t done = 0;
  for (std::size_t start = 0; start < photo_ids.size(); start += kDownloadBatch) {
    const std::size_t end = std::min(photo_ids.size(), start + kDownloadBatch);
    json ids = json::array();
    for (std::size_t i = start; i < end; ++i)
      ids.push_back(photo_ids[i]);
    const json body{{"gallery_id", std::string(gallery_id)}, {"photo_ids", std::move(ids)}};
    json reply;
    try {
      reply = cloud_post_json(pool, base, "/api/download/batch-urls", body);
    } catch (const std::exception& e) {
      throw ChainedError("requesting download URLs", e);
    }
    if (!reply.is_array()) throw ChainedError("batch-urls: unexpected response shape");
    bool placed_in_batch = false;
    for (const json& element : reply) {
      const std::string name = download_entry_name(element);
      const json* url = nullptr;
      if (element.is_object())
        if (auto u = element.find("signed_url"); u != element.end() && u->is_string()) url = &*u;
      if (url == nullptr) {
        result.failed.push_back(fmt::format("{}: no download URL", name));
      } else if (auto reason = fetch_one(client, url->get<std::string>(), dest_dir, name)) {
        result.failed.push_back(fmt::format("{}: {}", name, *reason));
      } else {
        ++result.downloaded;
        placed_in_batch = true;
      }
      ++done;
      try {
        emit_transfer_progress(app, kDownloadProgressEvent,
                               TransferProgress{"download", done, photo_ids.size(),
                                                result.failed.size(), name, std::nullopt,
                                                std::nullopt});
      } catch (const std::exception&) {
        // progress is a courtesy; the download goes on
      }
    }
    // A photo the reply leaves out is no download: fail it rather than let the
    // run report success for less than was asked. Ids the elements name are
    // answered; the shortfall falls on the last of the others.
    if (reply.size() < end - start) {
      std::multiset<std::string> named;
      for (const json& element : reply)
        if (element.is_object())
          if (auto id = element.find("photo_id"); id != element.end() && id->is_string())
            named.insert(id->get<std::string>());
      std::vector<std::string> unanswered;
      for (std::size_t i = start; i < end; ++i)
        if (auto it = named.find(photo_ids[i]); it != named.end())
          named.erase(it);
        else
          unanswered.push_back(photo_ids[i]);
      std::size_t missing = std::min(unanswered.size(), end - start - reply.size());
      for (auto id = unanswered.end() - static_cast<std::ptrdiff_t>(missing);
           id != unanswered.end(); ++id) {
        result.failed.push_back(fmt::format("{}: no download URL", *id));
        ++done;
        try {
          emit_transfer_progress(app, kDownloadProgressEvent,
                                 TransferProgress{"download", done, photo_ids.size(),
                                                  result.failed.size(), *id, std::nullopt,
                                                  std::nullopt});
        } catch (const std::exception&) {
        }
      }
    }
    // The names of a batch made durable at once: a sync per file cost a third
    // of the download's speed, and every file's bytes are synced before its name.
    if (placed_in_batch)
      if (auto ec = processing::sync_folder(dest_dir))
        log::warn(kTarget, "cloud download: syncing {}: {}", path_text(dest_dir), ec.message());
  }
  return result;
}

DownloadResult cloud_download_photos(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                                     const std::vector<std::string>& photo_ids,
                                     const fs::path& dest_dir) {
  cloud_id_check(gallery_id);
  if (photo_ids.empty()) throw CommandError("No photos selected.");
  return cloud_download_run(app, pool, gallery_id, photo_ids, dest_dir);
}

DownloadResult cloud_download_gallery(AppState& app, db::DbPool& pool, std::string_view gallery_id,
                                      const fs::path& dest_dir) {
  cloud_id_check(gallery_id);
  const std::string base = api_base_url(pool);
  std::vector<std::string> ids;
  std::uint64_t offset = 0;
  for (;;) {
    const json page = cloud_get_json(
        pool, base,
        fmt::format("/api/galleries/{}/photos?limit=200&offset={}", gallery_id, offset));
    if (!page.is_object()) break;
    const auto list = page.find("photos");
    if (list == page.end() || !list->is_array()) break;
    for (const json& p : *list)
      if (p.is_object())
        if (auto id = p.find("photo_id"); id != p.end() && id->is_string())
          ids.push_back(id->get<std::string>());
    offset += list->size();
    const auto total = page.find("total");
    const auto count = total == page.end() ? std::nullopt : whole_non_negative(*total);
    if (list->empty() || !count || *count <= offset) break;
  }
  if (ids.empty()) throw CommandError("This gallery has no photos.");
  return cloud_download_run(app, pool, gallery_id, ids, dest_dir);
}

} // namespace lumora::cloud::transfer
