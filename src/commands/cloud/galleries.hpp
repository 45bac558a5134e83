#pragma once
// The commands of the cloud galleries subsystem: galleries, folders and the
// photos of a gallery, one file per group, under one register function.
namespace lumora {

class CommandTable;

void register_cloud_galleries(CommandTable& table);

namespace cloud_commands {
void add_gallery_commands(CommandTable& table);
void add_folder_commands(CommandTable& table);
void add_photo_commands(CommandTable& table);
} // namespace cloud_commands

} // namespace lumora
