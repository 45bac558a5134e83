/*
 * Serves the photo commands: paged listing, search by person, changing a photo's fields and
 * deleting photos. Each body reads its arguments and returns what the cloud client answers.
 * Deletion passes the app state on along with the pool, while the other three need the pool alone.
 */
#include <cstdint>
#include <vector>

#include "cloud/photos.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_commands {
namespace {

json cloud_list_photos(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto gallery_id = args.required<std::string>("galleryId");
  const auto limit = args.required<std::uint32_t>("limit");
  const auto offset = args.required<std::uint32_t>("offset");
  const auto search = args.optional<std::string>("search");
  return cloud::list_photos(pool, gallery_id, limit, offset, search);
}

json cloud_search_photos(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto person = args.required<std::string>("person");
  // Optional here, unlike in cloud_list_photos: without it the client gets no gallery to narrow
  // the search to.
  const auto gallery_id = args.optional<std::string>("galleryId");
  const auto limit = args.required<std::uint32_t>("limit");
  const auto offset = args.required<std::uint32_t>("offset");
  return cloud::search_photos(pool, person, gallery_id, limit, offset);
}

json cloud_update_photo(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto photo_id = args.required<std::string>("photoId");
  // Taken as raw JSON, so a string or a list gets past this read. The shape is checked just below.
  const json fields = args.required<json>("fields");
  if (!fields.is_object()) {
    try {
      // This call words the type error, and the catch turns it into an error about the argument. A
      // call with [1] as fields is thus told which argument was wrong as well as what was
      // expected.
      throw_invalid_type(fields, "a map");
    } catch (const ArgTypeError& e) {
      throw args.invalid_arg("fields", e.what());
    }
  }
  return cloud::update_photo(pool, photo_id, fields);
}

json cloud_delete_photos(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto gallery_id = args.required<std::string>("galleryId");
  const auto photo_ids = args.required<std::vector<std::string>>("photoIds");
  return cloud::delete_photos(app, pool, gallery_id, photo_ids);
}

} // namespace

void add_photo_commands(CommandTable& table) {
  table.add("cloud_list_photos", answering_chain(cloud_list_photos));
  table.add("cloud_search_photos", answering_chain(cloud_search_photos));
  table.add("cloud_update_photo", answering_chain(cloud_update_photo));
  table.add("cloud_delete_photos", answering_chain(cloud_delete_photos));
}

} // namespace lumora::cloud_commands
