/*
 * Serves the upload, its cancel and two downloads between local folders and a cloud gallery. The
 * upload and download bodies check the local paths they were given, then hand over to the transfer
 * code and turn its result into JSON. An upload and its cancel meet through the run id, which
 * leads the cancel to a stop flag.
 */
#include "commands/cloud/transfer.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "cloud/transfer/download.hpp"
#include "cloud/transfer/stop_flag.hpp"
#include "cloud/transfer/upload.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"

namespace lumora {
namespace {

namespace transfer = cloud::transfer;

json cloud_upload_files(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  transfer::UploadRequest request;
  request.gallery_id = args.required<std::string>("galleryId");
  // Only what the user chose goes out: never a file of our own folders.
  for (auto& p : args.required<std::vector<std::string>>("paths")) {
    // The check comes before the move, which empties p. A refused path throws out of the loop, and
    // since the transfer starts only after it, nothing has been sent for the earlier paths either.
    require_page_path(p, PageUse::Photo);
    request.paths.emplace_back(std::move(p));
  }
  // Both switches count as on when absent, so a caller has to send false to turn either off.
  request.skip_processing = args.optional<bool>("skipProcessing").value_or(true);
  request.apply_edits = args.optional<bool>("applyEdits").value_or(true);
  // cloud_upload_cancel takes the same key: a caller that may want to stop the upload sends an id
  // here and repeats it there.
  request.run_id = args.optional<std::string>("runId");
  return transfer::upload_result_json(transfer::cloud_upload_files(app, pool, request));
}

json cloud_upload_cancel(AppState&, const Args& args) {
  // Sets the flag and returns without waiting, so a null answer does not say that the upload has
  // ended.
  transfer::stop_flag_for_run(args.required<std::string>("runId"))->set();
  return nullptr;
}

json cloud_download_photos(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto gallery_id = args.required<std::string>("galleryId");
  const auto photo_ids = args.required<std::vector<std::string>>("photoIds");
  const auto dest = args.required<std::string>("destDir");
  // A refused destination ends the command before any photo is fetched.
  require_page_target(dest, PageTarget::Folder);
  return transfer::download_result_json(
      transfer::cloud_download_photos(app, pool, gallery_id, photo_ids, dest));
}

json cloud_download_gallery(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto gallery_id = args.required<std::string>("galleryId");
  const auto dest = args.required<std::string>("destDir");
  require_page_target(dest, PageTarget::Folder);
  return transfer::download_result_json(
      transfer::cloud_download_gallery(app, pool, gallery_id, dest));
}

} // namespace

void register_cloud_transfer(CommandTable& table) {
  table.add("cloud_upload_files", answering_chain(cloud_upload_files));
  table.add("cloud_upload_cancel", answering_chain(cloud_upload_cancel));
  table.add("cloud_download_photos", answering_chain(cloud_download_photos));
  table.add("cloud_download_gallery", answering_chain(cloud_download_gallery));
}

} // namespace lumora
