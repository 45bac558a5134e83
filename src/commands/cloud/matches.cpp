/*
 * Adapts the face match and tag commands to the cloud client: each body takes the pool from the
 * app state, reads its named arguments and passes them on in one call. The listing returns the
 * client's JSON, and the three changes answer null once their call comes back without throwing.
 */
#include <cstdint>

#include "cloud/matches.hpp"
#include "commands/cloud/answer_chain.hpp"
#include "commands/cloud/galleries.hpp"
#include "commands/command_table.hpp"
#include "lib/app_state.hpp"

namespace lumora::cloud_commands {
namespace {

json cloud_list_matches(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto gallery_id = args.required<std::string>("galleryId");
  const auto status = args.optional<std::string>("status");
  const auto limit = args.required<std::uint32_t>("limit");
  const auto offset = args.required<std::uint32_t>("offset");
  return cloud::list_matches(pool, gallery_id, status, limit, offset);
}

// The match id's argument is named after the review feature.
json cloud_update_match(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  // cloud_remove_tag reads the match id under the same key. Callers send it by this name, so a
  // rename here breaks them.
  const auto match_id = args.required<std::string>("tagwise");
  const auto status = args.required<std::string>("status");
  const auto person_id = args.optional<std::string>("personId");
  cloud::update_match(pool, match_id, status, person_id);
  return nullptr;
}

json cloud_manual_tag(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto photo_id = args.required<std::string>("photoId");
  // Either, both or neither of the two may be present at this point. The pair goes to the client
  // as sent, without a choice between them.
  const auto person_id = args.optional<std::string>("personId");
  const auto manual_name = args.optional<std::string>("manualName");
  cloud::manual_tag(pool, photo_id, person_id, manual_name);
  return nullptr;
}

json cloud_remove_tag(AppState& app, const Args& args) {
  auto& pool = args.state(app.db, "pool");
  const auto photo_id = args.required<std::string>("photoId");
  const auto person_name = args.required<std::string>("personName");
  // When the match id is absent, the client has only the photo and the person's name to go by.
  const auto match_id = args.optional<std::string>("tagwise");
  cloud::remove_tag(pool, photo_id, person_name, match_id);
  return nullptr;
}

} // namespace

void add_match_commands(CommandTable& table) {
  table.add("cloud_list_matches", answering_chain(cloud_list_matches));
  table.add("cloud_update_match", answering_chain(cloud_update_match));
  table.add("cloud_manual_tag", answering_chain(cloud_manual_tag));
  table.add("cloud_remove_tag", answering_chain(cloud_remove_tag));
}

} // namespace lumora::cloud_commands
