#pragma once
// The command dispatcher: maps a call's name to its body. Four small commands
// run in place on the calling (main) thread, force_quit ends the process, and
// every other command runs as its own task on the runtime; every call is
// answered exactly once, with the result's JSON text or an error text.
//
// Raw argument text: a call carries its arguments as the text the window
// received (ArgsBody), and parsing happens on the worker thread. Bodies read
// keys through Args; a body whose reader must see the text exactly as sent
// (for example to refuse a duplicate key inside a record, which parsing into
// json silently merges) takes Args::raw_member(key), the source text of that
// one top-level value, or Args::raw_text(), and runs its own strict reader.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_table.hpp"
#include "core/args.hpp"

namespace lumora {

struct AppState;

// ok: text is the result as JSON text; otherwise text is the error text.
struct Answer {
  bool ok = false;
  std::string text;
};

// The answer channel of one call: the first answer is delivered, later ones
// are dropped, and a call that is dropped unanswered is answered with an
// error, so no promise of the front end stays pending.
class Reply {
public:
  using Sink = std::function<void(Answer)>;

  Reply() = default;
  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  ~Reply();

  void value(std::string json_text);
  // Invalid UTF-8 in text is replaced, since the error travels as a JSON string.
  void error(std::string_view text);
  bool pending() const { return static_cast<bool>(sink_); }

private:
  void send(Answer answer) noexcept;
  Sink sink_;
};

struct Call {
  std::string name; // compared byte for byte
  ArgsBody args;
  Reply reply;
};

// "Command {} not found", the answer for a name the dispatcher does not handle.
std::string command_not_found_text(std::string_view name);

// An answered error text as the log may keep it: a string value that the
// argument reader quotes in a type mismatch is left out.
std::string loggable_error_text(std::string_view text);

class Dispatcher {
public:
  // app must outlive every task started here; its TaskPool runs them.
  Dispatcher(AppState& app, CommandTable commands);

  // Returns false, leaving call untouched, when the name is unknown or its
  // body is not registered. Otherwise takes the call and returns true (never
  // returns for force_quit).
  bool dispatch_command(Call& call);

  // What the window shell does with every call: dispatch it, or answer it
  // with the not-found text.
  void handle(Call call);

  const CommandTable& commands() const { return commands_; }

private:
  AppState& app_;
  CommandTable commands_;
};

} // namespace lumora
