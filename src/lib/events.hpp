#pragma once
// Where the core's events go: the window shell delivers them to every web
// view; tests and the command-line driver record or print them.
#include <string_view>

#include "core/json.hpp"

namespace lumora {

class EventSink {
public:
  virtual ~EventSink() = default;
  // Called from any thread. Event names are lower kebab-case. A sink that
  // cannot deliver drops the event; emitting never throws to the caller.
  virtual void emit(std::string_view name, const json& payload) = 0;
};

// Drops every event: the sink of a core that has no window.
class NullEventSink final : public EventSink {
public:
  void emit(std::string_view, const json&) override {}
};

} // namespace lumora
