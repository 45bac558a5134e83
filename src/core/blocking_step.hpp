#pragma once
// A step of a command that runs as ordinary blocking code on the command's own
// thread: designed failures (CommandError) pass unchanged, and anything else
// is reported as the step's "task join" text ("{join_prefix}: {what}"), the way
// a step that did not complete is reported. It lives in core because the
// modules that serve commands (browse, and later ingest, delivery, focus) wrap
// their steps with it as much as the command bodies do.
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"

namespace lumora {

template <class F> auto blocking_step(std::string_view join_prefix, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("{}: {}", join_prefix, e.what()));
  }
}

} // namespace lumora
