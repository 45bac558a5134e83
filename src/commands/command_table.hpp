#pragma once
// Every command name of the application, with the subsystem that owns it and
// how it runs, and the table of command bodies registered so far. A name
// whose body is not registered answers like an unknown name.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/args.hpp"
#include "core/json.hpp"

namespace lumora {

struct AppState;

enum class CommandMode {
  kInline, // run on the calling (main) thread, answered before dispatch returns
  kExit,   // end the process at once
  kTask,   // its own task on the runtime
};

struct CommandEntry {
  std::string_view name;
  int subsystem; // the owning subsystem, by its number in the system's list
  CommandMode mode;
};

// All command names, grouped by subsystem, sorted within each group.
std::span<const CommandEntry> all_commands();
// Exact, byte-for-byte lookup; nullptr for any other name.
const CommandEntry* find_command_entry(std::string_view name);

// A command body: reads its arguments, does its work, returns the result or
// throws (CommandError for a text meant for the user).
using CommandFn = std::function<json(AppState&, const Args&)>;

class CommandTable {
public:
  // Throws std::logic_error for a name outside all_commands(), a name added
  // twice, or force_quit (which the dispatcher serves itself).
  void add(std::string_view name, CommandFn body);

  const CommandFn* find(std::string_view name) const;
  std::vector<std::string_view> names() const;

private:
  std::unordered_map<std::string_view, CommandFn> bodies_; // keys point into all_commands()
};

} // namespace lumora
