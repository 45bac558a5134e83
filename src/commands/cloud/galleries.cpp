/*
 * Holds the gallery commands and the one entry point that registers the whole cloud gallery group.
 * Each handler reads the pool and its arguments, then makes a single call into cloud. Failures
 * pass through answering_chain, which adds their causes to the message unless these are private.
 */
#include "commands/cloud/galleries.hpp"

#include "cloud/galleries.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/input.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_commands {
namespace {

json cloud_list_galleries(AppState& app, const Args& args) {
  return cloud::list_galleries(args.state(app.db, "pool"));
}

json cloud_create_gallery(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto in = args.required<CreateGalleryArg>("input");
  return cloud::create_gallery(pool, in);
}

// The gallery's id travels beside input, not inside it: both "galleryId" and "input" must be
// present and convert before anything is updated.
json cloud_update_gallery(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const std::string gallery_id = args.required<std::string>("galleryId");
  const auto in = args.required<UpdateGalleryArg>("input");
  return cloud::update_gallery(pool, gallery_id, in);
}

json cloud_delete_gallery(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  cloud::delete_gallery(pool, args.required<std::string>("galleryId"));
  // delete_gallery's result is not used; null tells the caller only that it returned without
  // throwing.
  return nullptr;
}

} // namespace

void add_gallery_commands(CommandTable& table) {
  table.add("cloud_list_galleries", answering_chain(cloud_list_galleries));
  table.add("cloud_create_gallery", answering_chain(cloud_create_gallery));
  table.add("cloud_update_gallery", answering_chain(cloud_update_gallery));
  table.add("cloud_delete_gallery", answering_chain(cloud_delete_gallery));
}

} // namespace lumora::cloud_commands

namespace lumora {

// Sits in lumora, outside cloud_commands, and calls each group's add function on the same table. A
// new group of commands needs its own call here to be reachable.
void register_cloud_galleries(CommandTable& table) {
  cloud_commands::add_gallery_commands(table);
  cloud_commands::add_folder_commands(table);
  cloud_commands::add_photo_commands(table);
  cloud_commands::add_share_commands(table);
  cloud_commands::add_match_commands(table);
  cloud_commands::add_people_commands(table);
}

} // namespace lumora
