#include "commands/dispatcher.hpp"

#include <memory>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "platform/process.hpp"

namespace lumora {
namespace {

std::string failure_text(const std::exception& e, std::string_view command) {
  std::string text = json_exception_text(e);
  if (text.empty()) text = fmt::format("command {} failed", command);
  return text;
}

// Reads the arguments, runs the body and answers; whatever happens, answers.
void run_call(AppState& app, const CommandFn& body, Call& call) {
  try {
    Args args(call.name, std::move(call.args));
    json result = body(app, args);
    std::string text;
    try {
      text = result.dump();
    } catch (const json::exception& e) {
      call.reply.error(json_exception_text(e));
      return;
    }
    call.reply.value(std::move(text));
  } catch (const CommandError& e) {
    call.reply.error(e.what());
  } catch (const std::exception& e) {
    call.reply.error(failure_text(e, call.name));
  } catch (...) {
    call.reply.error(fmt::format("command {} failed", call.name));
  }
}

} // namespace

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) error("the command ended without an answer");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) error("the command ended without an answer");
}

void Reply::value(std::string json_text) { send({true, std::move(json_text)}); }

void Reply::error(std::string_view text) { send({false, lossy_utf8(text)}); }

void Reply::send(Answer answer) noexcept {
  if (!sink_) return;
  Sink sink = std::exchange(sink_, nullptr);
  try {
    sink(std::move(answer));
  } catch (...) {
    // The channel is gone (a closed window); nobody is left to tell.
  }
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

Dispatcher::Dispatcher(AppState& app, CommandTable commands)
    : app_(app), commands_(std::move(commands)) {}

bool Dispatcher::dispatch_command(Call& call) {
  const CommandEntry* entry = find_command_entry(call.name);
  if (entry == nullptr) return false;
  if (entry->mode == CommandMode::kExit) platform::exit_now(0);
  const CommandFn* body = commands_.find(call.name);
  if (body == nullptr) return false;

  if (entry->mode == CommandMode::kInline) {
    Call taken = std::move(call);
    run_call(app_, *body, taken);
    return true;
  }

  // std::function needs a copyable task; the call itself is move-only.
  auto taken = std::make_shared<Call>(std::move(call));
  try {
    app_.tasks.post([&app = app_, body = *body, taken] { run_call(app, body, *taken); });
  } catch (const std::exception& e) {
    taken->reply.error(fmt::format("command {} could not be started: {}", taken->name, e.what()));
  }
  return true;
}

void Dispatcher::handle(Call call) {
  if (!dispatch_command(call)) call.reply.error(command_not_found_text(call.name));
}

} // namespace lumora
