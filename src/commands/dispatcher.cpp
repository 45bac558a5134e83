#include "commands/dispatcher.hpp"

#include <memory>

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "logging/log.hpp"
#include "platform/process.hpp"

namespace lumora {
namespace {

constexpr std::string_view kTarget = "lumora_local_lib::commands";

// Every error a call answers is logged with its cause, since the page may show
// it to the user; the arguments themselves are never logged.
void log_failure(std::string_view command, std::string_view text) {
  log::warn(kTarget, "{} failed: {}", lossy_utf8(command), loggable_error_text(text));
}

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
      log_failure(call.name, json_exception_text(e));
      call.reply.error(json_exception_text(e));
      return;
    }
    call.reply.value(std::move(text));
  } catch (const LoggedCommandError& e) {
    call.reply.error(e.what());
  } catch (const CommandError& e) {
    log_failure(call.name, e.what());
    call.reply.error(e.what());
  } catch (const std::exception& e) {
    std::string text = failure_text(e, call.name);
    // A chained error answers its context alone; its causes are for the log.
    const bool chained = dynamic_cast<const ChainedError*>(&e) != nullptr;
    log_failure(call.name, chained ? error_chain_text(e) : text);
    call.reply.error(text);
  } catch (...) {
    log_failure(call.name, "a non-standard exception");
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

std::string loggable_error_text(std::string_view text) {
  // The reader quotes a mistyped string argument, which may be a password.
  constexpr std::string_view kQuoted = "invalid type: string ";
  constexpr std::string_view kExpected = ", expected ";
  std::string out(text);
  const auto start = out.find(kQuoted);
  if (start == std::string::npos) return out;
  const auto value = start + kQuoted.size();
  const auto end = out.rfind(kExpected);
  if (end == std::string::npos || end < value) return out.substr(0, value) + "(not logged)";
  return out.replace(value, end - value, "(not logged)");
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
    std::string text = fmt::format("command {} could not be started: {}", taken->name, e.what());
    log_failure(taken->name, text);
    taken->reply.error(text);
  }
  return true;
}

void Dispatcher::handle(Call call) {
  if (dispatch_command(call)) return;
  std::string text = command_not_found_text(call.name);
  log_failure(call.name, text);
  call.reply.error(text);
}

} // namespace lumora
