#pragma once
// The cloud transfer commands: sending files into a gallery, stopping a send,
// and fetching a gallery's photos into a folder.
namespace lumora {

class CommandTable;

void register_cloud_transfer(CommandTable& table);

} // namespace lumora
