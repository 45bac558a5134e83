#pragma once
// A step of a browse command that runs as ordinary blocking code on the
// command's own thread: designed failures (CommandError) pass unchanged, and
// anything else is reported as the step's "task join" text, the way a step
// that did not complete is reported.
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "core/error.hpp"

namespace lumora::browse {

template <class F> auto blocking_step(std::string_view join_prefix, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(fmt::format("{}: {}", join_prefix, e.what()));
  }
}

} // namespace lumora::browse
