#include "cloud/transfer/bake.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/photo_files.hpp"
#include "imaging/decode.hpp"
#include "logging/log.hpp"
#include "platform/temp_files.hpp"
#include "processing/adjust/adjust.hpp"
#include "processing/crop/crop.hpp"
#include "processing/rename_place.hpp"
#include "processing/transfer/render.hpp"
#include "processing/transfer_edits.hpp"

namespace lumora::cloud::transfer {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "lumora_local_lib::cloud::transfer";

} // namespace

std::vector<BakeJob> select_bake_jobs(const std::vector<fs::path>& paths, db::DbPool& pool) {
  std::vector<BakeJob> jobs;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string key = path_text(paths[i]);
    BakeJob job{i, paths[i], processing::crop_for_path(pool, key),
                processing::adjustments_for_path(pool, key)};
    if (job.crop && processing::crop::crop_is_identity(*job.crop)) job.crop.reset();
    if (job.adjust && !processing::adjust::adjustments_active(*job.adjust)) job.adjust.reset();
    if (!job.crop && !job.adjust) continue;
    const std::string name = paths[i].filename().string();
    if (!imaging::is_decodable_image_ext(name) &&
        db::photo_file_class(name) != db::PhotoFileClass::Raw) {
      log::info(kTarget,
                "cloud upload: {} sent as-is \u2014 its saved crop/adjustments cannot be baked "
                "into this file type",
                key);
      continue;
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

BakeFolder::BakeFolder() {
  try {
    std::string pattern = path_text(platform::private_temp_dir() / "cloud-bake-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category());
    path_ = pattern;
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("creating bake dir: {}", e.what()));
  }
}

BakeFolder::~BakeFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec)
    log::warn(kTarget, "cloud upload: couldn't remove {}: {}", path_text(path_), ec.message());
}

fs::path baked_file_path(const fs::path& folder, const BakeJob& job) {
  std::string stem = processing::split_file_name(job.path.filename().string()).stem;
  if (!is_valid_utf8(stem)) stem = "photo";
  return folder / std::to_string(job.position) / (stem + ".jpg");
}

std::vector<std::optional<fs::path>> bake_for_upload(const std::vector<BakeJob>& jobs,
                                                     const fs::path& folder,
                                                     const std::optional<fs::path>& exiftool,
                                                     const UploadStopFlag& stop) {
  std::vector<std::optional<fs::path>> out(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (stop.is_set()) break;
    const BakeJob& job = jobs[i];
    const fs::path target = baked_file_path(folder, job);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
      log::warn(kTarget, "cloud bake: mkdir failed for {} \u2014 uploading original ({})",
                path_text(job.path), ec.message());
      continue;
    }
    processing::transfer::RenderOptions options;
    options.crop = job.crop;
    options.adjust = job.adjust;
    options.dont_enlarge = true;
    options.exiftool = exiftool;
    options.embed_metadata = true;
    try {
      (void)processing::transfer::render_derivative(job.path, target, options);
      out[i] = target;
    } catch (const std::exception& e) {
      log::warn(kTarget, "cloud bake: {} \u2014 uploading original ({})", path_text(job.path),
                error_chain_text(e));
    }
  }
  return out;
}

} // namespace lumora::cloud::transfer
