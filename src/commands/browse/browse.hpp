#pragma once
// The browse commands: the photo listing of a folder, previews, thumbnails and
// video posters, the cache's statistics and clean-up, and the mounted drives.
#include <functional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace lumora {

class CommandTable;

void register_browse_thumbs(CommandTable& table);
// The folder listing, an area of its own: it belongs to the scan, not the cache.
void register_browse_listing(CommandTable& table);

namespace browse_commands {
void register_previews(CommandTable& table);
void register_thumbnails(CommandTable& table);
void register_maintenance(CommandTable& table);
void register_listing(CommandTable& table);
void register_directories(CommandTable& table);
void register_preserved_names(CommandTable& table);
void register_volumes(CommandTable& table);
void register_viewers(CommandTable& table);

// Runs the eject tool (program, arguments); tests put a stand-in here, since
// the disk daemon the tool talks to is not there. An empty one restores the tool.
using EjectRunner = std::function<platform::ChildResult(const std::string& program,
                                                        const std::vector<std::string>& args)>;
void set_eject_runner(EjectRunner runner);
} // namespace browse_commands

} // namespace lumora
