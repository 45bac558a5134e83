/*
 * Carries out the single exchanges an upload is made of and judges their answers. A run lists the
 * gallery, asks for a chunk's addresses, sends each file's bytes to its address, then finalizes
 * the chunk with the keys that came with those addresses. JSON goes through the cloud helpers,
 * file bodies through the caller's HttpClient. A stop drops a listing or a file transfer at once,
 * while a finalize first gets the stop grace. The limits are shared state behind a mutex, so that
 * a test can replace them.
 */
#include "cloud/transfer/requests.hpp"

#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <sys/stat.h>

#include "api/http_text.hpp"
#include "cloud/http.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/user_file.hpp"
#include "logging/log.hpp"

namespace lumora::cloud::transfer {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "lumora_local_lib::cloud::transfer";

std::mutex g_limits_mutex;
std::optional<TransferLimits> g_test_limits;

} // namespace

// The JSON library counts unsigned values as integers too, so they are taken first and a value
// above INT64_MAX never goes through the signed read. A float such as 3.0 gives nothing, and so
// does a number written as text.
std::optional<std::uint64_t> whole_non_negative(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

TransferLimits transfer_limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_test_limits.value_or(TransferLimits{});
}

std::string upload_content_type(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A name whose one dot leads it, such as ".jpg", has no extension here, while "a.b.JPG" is typed
  // by "jpg". The name ".." needs its own test because its last dot is at position 1.
  if (dot == std::string::npos || dot == 0 || name == "..") return "application/octet-stream";
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(ext)) return "application/octet-stream";
  const std::string e = ascii_lower(ext);
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "png") return "image/png";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "tif" || e == "tiff") return "image/tiff";
  if (e == "heic" || e == "heif") return "image/heic";
  return "application/octet-stream";
}

std::string upload_name(const fs::path& path, std::string_view fallback) {
  const std::string name = path.filename().string();
  return is_valid_utf8(name) ? name : std::string(fallback);
}

bool transfer_address_allowed(std::string_view url) { return api::base_url_allowed(url); }

std::optional<std::vector<json>> list_gallery(db::DbPool& pool, std::string_view api_base,
                                              std::string_view gallery_id,
                                              const UploadStopFlag& stop) {
  std::vector<json> photos;
  std::uint64_t offset = 0;
  const auto stopped = [&] { return stop.is_set(); };
  for (;;) {
    json page;
    try {
      page = cloud_get_json(
          pool, api_base,
          fmt::format("/api/galleries/{}/photos?limit=200&offset={}", gallery_id, offset), stopped);
    } catch (const std::exception&) {
      // A request dropped by the stop also surfaces as an exception, so the flag decides whether
      // this was a stop or a real failure.
      if (stop.is_set()) return std::nullopt;
      throw;
    }
    if (stop.is_set()) return std::nullopt;
    if (!page.is_object()) break;
    const auto list = page.find("photos");
    if (list == page.end() || !list->is_array() || list->empty()) break;
    for (const json& p : *list)
      photos.push_back(p);
    // Advancing by what arrived, not by the 200 asked for, leaves no gap after a short page. With
    // a total of 450 and full pages the offsets are 0, 200 and 400; the last 50 entries bring it
    // to 450 and end the loop. Without a usable total the listing ends after this page.
    offset += list->size();
    const auto total = page.find("total");
    const auto count = total == page.end() ? std::nullopt : whole_non_negative(*total);
    if (!count || *count <= offset) break;
  }
  return photos;
}

json request_upload_urls(db::DbPool& pool, std::string_view api_base, std::string_view gallery_id,
                         const std::vector<UploadFileRequest>& files) {
  // Keys in ascending byte order, as the service's signature of the body expects.
  json list = json::array();
  for (const auto& f : files)
    list.push_back(json{{"contentType", f.content_type}, {"filename", f.filename}});
  const json body{{"files", std::move(list)}, {"galleryId", std::string(gallery_id)}};
  json reply;
  try {
    reply = cloud_post_json(pool, api_base, "/api/upload/presigned-urls", body);
  } catch (const std::exception& e) {
    throw ChainedError("requesting upload URLs", e);
  }
  if (!reply.is_object() || !reply.contains("urls") || !reply["urls"].is_array())
    throw ChainedError("presigned-urls response missing urls");
  return reply["urls"];
}

FileTransfer transfer_file(const api::HttpClient& client, const fs::path& path,
                           const std::string& url, const std::string& content_type,
                           const UploadStopFlag& stop) {
  FileTransfer out;
  if (!transfer_address_allowed(url)) {
    out.reason = "refused the upload address: only https, or http to this computer, is allowed";
    return out;
  }
  struct stat info {};
  UniqueFd fd;
  try {
    // The descriptor stays open across both attempts and the size is the one read at opening, so a
    // retry sends the same file even if the path is replaced in between.
    fd = open_user_file(path, &info);
  } catch (const std::exception& e) {
    log::warn(kTarget, "cloud upload: {}", e.what());
    out.reason = fmt::format("reading {}", path_text(path));
    return out;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (stop.is_set()) {
      out.outcome = FileTransfer::Outcome::Stopped;
      return out;
    }
    api::HttpRequest put = client.request("PUT", url);
    api::add_header(put, "Content-Type", content_type);
    put.body_file = fd.get();
    put.body_file_size = size;
    // The test before each attempt can't see a stop that comes during the send, so the client is
    // given its own way to ask.
    put.stop = [&stop] { return stop.is_set(); };
    try {
      const api::HttpResponse reply = client.send(put);
      if (reply.status >= 200 && reply.status <= 299) {
        out.outcome = FileTransfer::Outcome::Sent;
        out.size = size;
        return out;
      }
      out.reason = fmt::format("upload rejected ({})", api::status_with_standard_phrase(reply.status));
    } catch (const api::HttpSendError& e) {
      if (e.kind() == api::HttpFailureKind::Stopped) {
        out.outcome = FileTransfer::Outcome::Stopped;
        return out;
      }
      if (e.kind() == api::HttpFailureKind::BodyRead) {
        // The file itself fails (it shrank, the disk errs): another attempt reads it no better.
        log::warn(kTarget, "cloud upload: {}: {}", path_text(path), e.what());
        out.reason = fmt::format("reading {}", path_text(path));
        return out;
      }
      out.reason = fmt::format("network error: {}", e.what());
    } catch (const std::exception& e) {
      out.reason = fmt::format("network error: {}", e.what());
    }
  }
  return out;
}

// photos_added is signed, so a negative count passes through unchanged, while an unsigned value
// above INT64_MAX wouldn't fit and leaves the 0 in place.
FinalizeReply read_finalize_reply(const json& reply) {
  FinalizeReply out;
  if (!reply.is_object()) return out;
  if (auto a = reply.find("photos_added"); a != reply.end()) {
    if (a->is_number_integer() && !a->is_number_unsigned())
      out.photos_added = a->get<std::int64_t>();
    else if (a->is_number_unsigned() &&
             a->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      out.photos_added = static_cast<std::int64_t>(a->get<std::uint64_t>());
  }
  if (auto s = reply.find("photos_skipped"); s != reply.end())
    out.photos_skipped = whole_non_negative(*s).value_or(0);
  return out;
}

FinalizeReply finalize_chunk(db::DbPool& pool, std::string_view api_base,
                             std::string_view gallery_id, const std::vector<FinalizeItem>& items,
                             bool skip_processing, const UploadStopFlag& stop,
                             const TransferLimits& limits) {
  json photos = json::array();
  for (const auto& i : items)
    photos.push_back(json{{"filename", i.filename}, {"size", i.size}, {"url", i.url}});
  const json body{{"photos", std::move(photos)}, {"skipProcessing", skip_processing}};
  const std::string path = fmt::format("/api/galleries/{}/finalize", gallery_id);
  // The request watches the grace and not the bare stop, because the files' bytes have already
  // been sent and this call is what adds them to the gallery. By default it may go on for 20
  // seconds after a stop.
  const auto grace_over = [&] { return stop.set_for(limits.stop_grace); };
  const auto ran_out = [] {
    return ChainedError("finalizing upload", std::runtime_error(std::string(kGraceRanOut)));
  };
  for (int attempt = 1;; ++attempt) {
    try {
      return read_finalize_reply(cloud_post_json(pool, api_base, path, body, grace_over));
    } catch (const std::exception& e) {
      // Tested before the attempt count, so a failure after the grace is reported as the run-out
      // whichever attempt it came from.
      if (grace_over()) throw ran_out();
      if (attempt == 2) throw ChainedError("finalizing upload", e);
      log::warn(kTarget, "cloud upload: finalize failed, trying once more: {}",
                error_chain_text(e));
    }
    // With the default limits and a stop already 19 seconds old, 1 second of grace is left, so the
    // 2-second wait is cut short and no second POST is made.
    if (!stop.sleep_within_grace(limits.finalize_retry_delay, limits.stop_grace)) throw ran_out();
  }
}

namespace testing {
void set_transfer_limits(std::optional<TransferLimits> limits) {
  std::lock_guard lock(g_limits_mutex);
  g_test_limits = limits;
}
} // namespace testing

} // namespace lumora::cloud::transfer
