#pragma once
// The commands of the cloud galleries subsystem: galleries, folders, the
// photos of a gallery, share links, face matches and tags, and cloud people,
// one file per group, under one register function.
namespace lumora {

class CommandTable;

void register_cloud_galleries(CommandTable& table);

namespace cloud_commands {
void add_gallery_commands(CommandTable& table);
void add_folder_commands(CommandTable& table);
void add_photo_commands(CommandTable& table);
void add_share_commands(CommandTable& table);
void add_match_commands(CommandTable& table);
void add_people_commands(CommandTable& table);
} // namespace cloud_commands

} // namespace lumora
