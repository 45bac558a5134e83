#pragma once
// A core without a window for dispatcher tests: shared state, a recording
// event sink and a dispatcher over a table the test chooses.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "lib/app_state.hpp"
#include "lib/events.hpp"

namespace lumora::testing {

class RecordingSink final : public EventSink {
public:
  void emit(std::string_view name, const json& payload) override {
    std::function<void(std::string_view, const json&)> hook;
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), payload);
      hook = hook_;
      changed_.notify_all();
    }
    if (hook) hook(name, payload); // outside the lock: it may emit or call commands
  }
  // Called on the emitting thread after each event is recorded.
  void set_hook(std::function<void(std::string_view, const json&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  // Waits until pred holds for the events so far; false after the timeout.
  template <class Pred>
  bool wait_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pred(events_); });
  }
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> events_;
  std::function<void(std::string_view, const json&)> hook_;
};

struct Harness {
  explicit Harness(const std::function<void(CommandTable&)>& fill) {
    CommandTable table;
    fill(table);
    dispatcher.emplace(app, std::move(table));
  }

  std::future<Answer> start(std::string name, ArgsBody args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatcher->handle(Call{std::move(name), std::move(args),
                            Reply([promise](Answer a) { promise->set_value(std::move(a)); })});
    return future;
  }
  std::future<Answer> start(std::string name, std::string args_text) {
    return start(std::move(name), ArgsBody::json_text(std::move(args_text)));
  }
  Answer call(std::string name, std::string args_text) {
    auto f = start(std::move(name), std::move(args_text));
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return {false, "test: no answer within 20 s"};
    return f.get();
  }

  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  AppState app{sink};
  std::optional<Dispatcher> dispatcher;
};

} // namespace lumora::testing
