/*
 * Runs a send from the chosen paths to a counted result. cloud_upload_files checks the request,
 * takes the run's stop flag, swaps in baked copies, reads and then writes the gallery's mark, and
 * hands the list to cloud_upload_run. That function skips what the gallery already holds if a mark
 * was found, then takes each chunk through addresses, transfers and finalize, adding to one
 * UploadResult. The mark in the settings table links one send to the next: it is kept after a
 * stop, a failure or unsaved files and cleared after a full delivery.
 */
#include "cloud/transfer/upload.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "cloud/config.hpp"
#include "cloud/http.hpp"
#include "cloud/transfer/bake.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/query.hpp"
#include "exif/exiftool_program.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"

namespace lumora::cloud::transfer {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "lumora_local_lib::cloud::transfer";

std::string mark_key(std::string_view gallery_id) {
  return fmt::format("{}{}", kUnfinishedSendPrefix, gallery_id);
}

// A failed read counts as no mark, so the send goes ahead without the skip check rather than not
// at all.
bool mark_exists(db::DbPool& pool, std::string_view gallery_id) {
  try {
    return pool.with_writer([&](db::Connection& c) {
      return db::query_scalar<std::int64_t>(c,
                                            "SELECT EXISTS(SELECT 1 FROM settings WHERE key = ?1)",
                                            {mark_key(gallery_id)}) != 0;
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "cloud upload: couldn't read the unfinished-send mark: {}", e.what());
    return false;
  }
}

void mark_unfinished_send(db::DbPool& pool, std::string_view gallery_id, const std::string& mark) {
  try {
    pool.with_writer([&](db::Connection& c) {
      db::execute(c,
                  "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                  {mark_key(gallery_id), mark});
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "cloud upload: couldn't mark the send unfinished: {}", e.what());
  }
}

// The value must match too, so a send clears just the mark it wrote. If send A wrote "a" and send
// B has since put "b" there, A finishing well deletes nothing and B's mark stands.
void clear_unfinished_send(db::DbPool& pool, std::string_view gallery_id, const std::string& mark) {
  try {
    pool.with_writer([&](db::Connection& c) {
      db::execute(c, "DELETE FROM settings WHERE key = ?1 AND value = ?2",
                  {mark_key(gallery_id), mark});
    });
  } catch (const std::exception& e) {
    log::warn(kTarget, "cloud upload: couldn't clear the unfinished-send mark: {}", e.what());
  }
}

// A non-negative whole number within 64 bits, as a number or a text of
// digits with an optional leading "+".
std::optional<std::uint64_t> listed_size(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = v.get_ref<const std::string&>();
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n at 1844674407370955161 a digit of 5 reaches
    // exactly UINT64_MAX and passes, while a digit of 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

using ExistingFiles = std::map<std::pair<std::string, std::uint64_t>, std::uint64_t>;

// Counts the listed photos by name and size, so two gallery photos with the same pair can account
// for two local files. An entry without a name or a readable size is left out and causes no skip.
ExistingFiles existing_files(const std::vector<json>& photos) {
  ExistingFiles table;
  for (const json& p : photos) {
    if (!p.is_object()) continue;
    const auto name = p.find("original_filename");
    if (name == p.end() || !name->is_string()) continue;
    std::optional<std::uint64_t> size;
    if (auto u = p.find("upload_size"); u != p.end()) size = listed_size(*u);
    if (!size)
      if (auto f = p.find("file_size"); f != p.end()) size = listed_size(*f);
    if (!size) continue;
    ++table[{name->get<std::string>(), *size}];
  }
  return table;
}

// Uses up one listed photo per local file: with one a.jpg of 500 bytes in the gallery and two
// local files of that name and size, the first is skipped and the second is sent. A file whose
// size can't be read stays in the send list, where its transfer decides the outcome.
bool absorbed(ExistingFiles& table, const fs::path& path) {
  const std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return false;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return false;
  auto it = table.find({name, size});
  if (it == table.end() || it->second == 0) return false;
  --it->second;
  return true;
}

void report(const UploadProgressFn& progress, std::uint64_t done, std::uint64_t total,
            std::uint64_t failed, std::string filename, std::optional<std::string> note = {}) {
  if (progress)
    progress(TransferProgress{"upload", done, total, failed, std::move(filename), std::nullopt,
                              std::move(note)});
}

} // namespace

json upload_result_json(const UploadResult& r) {
  json out = json::object();
  out["uploaded"] = r.uploaded;
  out["photos_added"] = r.photos_added;
  out["failed"] = r.failed;
  out["already_there"] = r.already_there;
  out["unsaved"] = r.unsaved;
  out["unsaved_error"] = r.unsaved_error ? json(*r.unsaved_error) : json(nullptr);
  out["stopped"] = r.stopped;
  return out;
}

std::string random_uuid_v4() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    throw std::runtime_error("no random bytes for a send's mark");
  // Byte 6 carries the version in its high four bits and byte 8 the variant in its top two, so
  // 0xff becomes 0x4f in the one and 0xbf in the other.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

std::optional<std::string> unfinished_send_mark(db::DbPool& pool, std::string_view gallery_id) {
  return pool.with_writer([&](db::Connection& c) -> std::optional<std::string> {
    auto row = db::query_one(c, "SELECT value FROM settings WHERE key = ?1", {mark_key(gallery_id)},
                             [](const db::Row& r) { return r.get<std::string>(0); });
    if (!row) return std::nullopt;
    return *row;
  });
}

UploadResult cloud_upload_run(db::DbPool& pool, std::string_view api_base,
                              const api::HttpClient& client, std::string_view gallery_id,
                              const std::vector<fs::path>& send_list_in,
                              const UploadRunConfig& config, const UploadStopFlag& stop,
                              const UploadProgressFn& progress) {
  UploadResult result;
  std::vector<fs::path> send_list = send_list_in;
  // Fixed before the skip shortens send_list, since progress and the final stop test both measure
  // against the list as it was given.
  const std::uint64_t total = send_list.size();
  std::uint64_t done = 0;

  if (config.check_existing && !stop.is_set()) {
    report(progress, 0, total, 0, "", std::string("Checking what's already in the gallery"));
    std::optional<std::vector<json>> listing;
    bool listed = true;
    try {
      listing = list_gallery(pool, api_base, gallery_id, stop);
    } catch (const ApiError& e) {
      // A 403 or 404 costs just the skip check, while another failure ends the run before a file
      // is sent.
      if (e.status() != 403 && e.status() != 404)
        throw ChainedError("checking which photos are already in the gallery", e);
      log::warn(kTarget, "cloud upload: couldn't list gallery {}, sending without skipping: {}",
                gallery_id, e.what());
      listed = false;
    } catch (const std::exception& e) {
      throw ChainedError("checking which photos are already in the gallery", e);
    }
    // The listing is empty when the stop came first. Nothing is skipped then, and the chunk loop
    // ends at its first test.
    if (listed && listing) {
      ExistingFiles table = existing_files(*listing);
      std::erase_if(send_list, [&](const fs::path& p) { return absorbed(table, p); });
      result.already_there = total - send_list.size();
      done = result.already_there;
      report(progress, done, total, 0, "");
    }
  }

  for (std::size_t start = 0; start < send_list.size(); start += kUploadChunk) {
    if (stop.is_set()) break;
    // The last chunk may be short: 250 files are sent as 0 to 99, 100 to 199 and 200 to 249.
    const std::size_t end = std::min(send_list.size(), start + kUploadChunk);
    std::vector<UploadFileRequest> files;
    for (std::size_t i = start; i < end; ++i)
      files.push_back({upload_content_type(send_list[i]), upload_name(send_list[i], "photo.jpg")});
    const json urls = request_upload_urls(pool, api_base, gallery_id, files);

    std::vector<FinalizeItem> items;
    for (std::size_t j = 0; j < end - start; ++j) {
      if (stop.is_set()) break;
      // Files and address entries are matched by position: entry j belongs to files[j] and to this
      // path, so a file that fails must still take up its place.
      const fs::path& path = send_list[start + j];
      const std::string name = upload_name(path, "photo");
      // A reply shorter than the chunk leaves the last files without an entry:
      // they fail like an entry without an address, never silently dropped.
      const json* entry = j < urls.size() ? &urls[j] : nullptr;
      const auto text_member = [&](const char* key) -> const std::string* {
        if (entry == nullptr || !entry->is_object()) return nullptr;
        auto it = entry->find(key);
        return it != entry->end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
      };
      const std::string* refused = text_member("error");
      const std::string* address = text_member("uploadUrl");
      const std::string* key = text_member("key");
      if (refused) {
        result.failed.push_back(fmt::format("{}: {}", name, *refused));
      } else if (address && key) {
        const FileTransfer sent =
            transfer_file(client, path, *address, files[j].content_type, stop);
        if (sent.outcome == FileTransfer::Outcome::Stopped) break; // the file counts nowhere
        if (sent.outcome == FileTransfer::Outcome::Sent)
          items.push_back({name, sent.size, *key});
        else
          result.failed.push_back(fmt::format("{}: {}", name, sent.reason));
      } else {
        result.failed.push_back(fmt::format("{}: no upload URL returned", name));
      }
      ++done;
      report(progress, done, total, result.failed.size(), name);
    }

    // Also reached after a stop has broken the loop above, so that files already sent are still
    // added to the gallery; finalize_chunk bounds this by the grace.
    if (!items.empty()) {
      try {
        const FinalizeReply reply = finalize_chunk(pool, api_base, gallery_id, items,
                                                   config.skip_processing, stop, config.limits);
        const std::uint64_t n = items.size();
        // Clamped so that n - skipped can't wrap around: a reply of 5 skipped for 3 files counts 3
        // unsaved and 0 uploaded.
        const std::uint64_t skipped = std::min<std::uint64_t>(reply.photos_skipped, n);
        result.photos_added += reply.photos_added;
        result.uploaded += n - skipped;
        result.unsaved += skipped;
        if (skipped > 0) result.unsaved_error = "Cloud didn't receive the whole file";
      } catch (const std::exception& e) {
        // A failed finalize doesn't end the run. The chunk's files count as unsaved, and the next
        // chunk goes on unless the stop is set.
        result.unsaved += items.size();
        result.unsaved_error = error_chain_text(e);
      }
    }
  }
  // A stop that came too late to hold anything back isn't reported: with 10 files, 4 already there
  // and 6 uploaded, 10 < 10 is false.
  result.stopped = stop.is_set() && result.uploaded + result.already_there < total;
  return result;
}

UploadResult cloud_upload_files(AppState& app, db::DbPool& pool, const UploadRequest& request) {
  cloud_id_check(request.gallery_id);
  if (request.paths.empty()) throw CommandError("No files selected.");
  for (const fs::path& p : request.paths) {
    std::error_code ec;
    // symlink_status doesn't follow a link, so a link counts as present even when its target is
    // gone.
    if (!fs::exists(fs::symlink_status(p, ec)))
      throw CommandError(fmt::format("File not found: {}", path_text(p)));
  }

  // A cancel that came first has already left a set flag under this id, and it is picked up here.
  // Without an id the run gets a flag of its own that the list doesn't know.
  StopFlagPtr stop =
      request.run_id ? stop_flag_for_run(*request.run_id) : std::make_shared<UploadStopFlag>();
  // Once this guard exists, returning and throwing both take the id off the list.
  struct Unregister {
    const std::optional<std::string>& id;
    ~Unregister() {
      if (id) remove_run(*id);
    }
  } unregister{request.run_id};

  std::vector<fs::path> send_list = request.paths;
  // Declared before the run so it outlives it, and goes on every way out.
  std::optional<BakeFolder> bake_folder;
  if (request.apply_edits) {
    const std::vector<BakeJob> jobs = select_bake_jobs(send_list, pool);
    if (!jobs.empty()) {
      bake_folder.emplace();
      try {
        const auto baked = bake_for_upload(jobs, bake_folder->path(), exif::exiftool_path(), *stop);
        // A job without a baked copy keeps its original path. Writing back by position leaves the
        // order and length of the list unchanged.
        for (std::size_t i = 0; i < jobs.size(); ++i)
          if (baked[i]) send_list[jobs[i].position] = *baked[i];
      } catch (const std::exception& e) {
        throw CommandError(fmt::format("bake task: {}", error_chain_text(e)));
      }
    }
  }

  const std::string mark = request.run_id ? *request.run_id : random_uuid_v4();
  UploadRunConfig config;
  config.limits = transfer_limits();
  config.skip_processing = request.skip_processing;
  // Read before this send writes its own mark, which would otherwise make each send look like the
  // follow-up to an unfinished one. With the mark written ahead of the transfers, a process that
  // dies midway leaves it for the next send to find.
  config.check_existing = mark_exists(pool, request.gallery_id);
  mark_unfinished_send(pool, request.gallery_id, mark);

  const auto progress = [&](const TransferProgress& p) {
    TransferProgress out = p;
    out.run_id = request.run_id;
    try {
      emit_transfer_progress(app, kUploadProgressEvent, std::move(out));
    } catch (const std::exception&) {
      // progress is a courtesy; the send goes on
    }
  };
  UploadResult result;
  try {
    const std::string base = api_base_url(pool);
    const api::HttpClient client =
        transfer_client(config.limits.transfer_timeout, config.limits.connect_timeout);
    result = cloud_upload_run(pool, base, client, request.gallery_id, send_list, config, *stop,
                              progress);
  } catch (const std::exception& e) {
    // Written again because another send to this gallery may have replaced the mark meanwhile and
    // then cleared its own.
    mark_unfinished_send(pool, request.gallery_id, mark);
    // A chained error whose causes_private() is true goes on unchanged; the others become one text
    // that includes their causes.
    if (const auto* chained = dynamic_cast<const ChainedError*>(&e);
        chained != nullptr && chained->causes_private())
      throw;
    throw CommandError(error_chain_text(e));
  }
  if (result.stopped || !result.failed.empty() || result.unsaved > 0)
    mark_unfinished_send(pool, request.gallery_id, mark);
  else
    clear_unfinished_send(pool, request.gallery_id, mark);
  return result;
}

} // namespace lumora::cloud::transfer
