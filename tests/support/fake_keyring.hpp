/*
 * Answers keyring reads, writes and removals from a map, each call passing a gate before it takes
 * the data lock and looks at the state. A test can therefore park a call, change the state or the
 * items meanwhile, and see the call answer by the new state once it is let go. One mutex guards
 * items, state and counters, the other the gate. The usual order is hold(), start the call on
 * another thread, wait_for_held_call(), then release().
 */
#pragma once
// A keyring stand-in for tests: items in memory, and a state that makes every
// call answer like a session without a keyring, or a locked, refusing or
// silent one. hold() makes every call wait until release(), as a keyring
// that has not answered yet. Tests never reach the person's own keyring.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/keyring.hpp"

namespace lumora::testing {

class FakeKeyring final : public platform::Keyring {
public:
  enum class State { Available, NoService, Locked, Refused, Timeout };

  explicit FakeKeyring(State state = State::Available) : state_(state) {}

  void set_state(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
  }
  // Fills the map directly, past the gate, the state and the writes() count, so a test can seed
  // items even while the state is Locked.
  void put(const std::string& service, const std::string& account, const std::string& secret) {
    std::lock_guard lock(mutex_);
    items_[{service, account}] = secret;
  }
  std::map<std::pair<std::string, std::string>, std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  void hold() {
    std::lock_guard lock(gate_mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(gate_mutex_);
    held_ = false;
    gate_.notify_all();
  }
  // Whether a call is waiting at the gate within timeout.
  bool wait_for_held_call(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(gate_mutex_);
    return gate_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  platform::KeyringResult read(std::string_view service, std::string_view account) override {
    pass_gate();
    std::lock_guard lock(mutex_);
    // Counted before the state check, unlike writes_: a read while Locked still raises reads(), a
    // write while Locked leaves writes() as it was.
    ++reads_;
    if (auto r = unavailable()) return *r;
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return {platform::KeyringStatus::NotFound, {}, {}};
    return {platform::KeyringStatus::Ok, it->second, {}};
  }
  platform::KeyringResult write(std::string_view service, std::string_view account,
                                std::string_view secret) override {
    pass_gate();
    std::lock_guard lock(mutex_);
    if (auto r = unavailable()) return *r;
    ++writes_;
    items_[{std::string(service), std::string(account)}] = std::string(secret);
    return {platform::KeyringStatus::Ok, {}, {}};
  }
  platform::KeyringResult remove(std::string_view service, std::string_view account) override {
    pass_gate();
    std::lock_guard lock(mutex_);
    if (auto r = unavailable()) return *r;
    bool had = items_.erase({std::string(service), std::string(account)}) > 0;
    return {had ? platform::KeyringStatus::Ok : platform::KeyringStatus::NotFound, {}, {}};
  }

private:
  // Must run before mutex_ is taken: a call parked here with that lock held would block
  // set_state(), put() and the counters until release().
  void pass_gate() {
    std::unique_lock lock(gate_mutex_);
    ++waiting_;
    gate_.notify_all();
    gate_.wait(lock, [&] { return !held_; });
    --waiting_;
  }

  // An empty result means the call may go on to the items. Reads state_, so the caller holds
  // mutex_.
  std::optional<platform::KeyringResult> unavailable() const {
    using platform::KeyringStatus;
    switch (state_) {
    case State::Available: return std::nullopt;
    case State::NoService:
      return platform::KeyringResult{KeyringStatus::NoService, {}, "no session bus"};
    case State::Locked:
      return platform::KeyringResult{KeyringStatus::Failed, {}, "the system keyring is locked"};
    case State::Refused:
      return platform::KeyringResult{KeyringStatus::Failed, {}, "access refused by the user"};
    case State::Timeout:
      return platform::KeyringResult{
          KeyringStatus::Failed, {}, "the system keyring did not answer within 10000 ms"};
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  State state_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  int writes_ = 0;
  int reads_ = 0;
  std::mutex gate_mutex_;
  // Shared by parked calls and wait_for_held_call(), which wait for different conditions; hence
  // notify_all, as notify_one could wake the wrong one.
  std::condition_variable gate_;
  bool held_ = false;
  int waiting_ = 0;
};

} // namespace lumora::testing
