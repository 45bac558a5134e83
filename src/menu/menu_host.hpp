#pragma once
// What the menu and window commands need from the window shell. The shell
// installs its host at start-up; without a window (the command-line driver,
// tests) there is none.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "menu/menu.hpp"

namespace lumora::menu {

class MenuHost {
public:
  virtual ~MenuHost() = default;
  // Hands ctx to the main thread, to be applied to the installed menu (if
  // any) in the order posted; throws std::runtime_error when the event loop
  // has ended.
  virtual void post_menu_context(const MenuContext& ctx) = 0;
  // Starts the application anew and ends this process; returns only by
  // throwing, when the new process could not be started.
  virtual void restart() = 0;

  // Calls run on threads of their own and may overtake each other, so the
  // page numbers its contexts: one older than the last posted is dropped.
  // A context without a number is always posted. Returns whether it was.
  bool post_in_order(const MenuContext& ctx, std::optional<std::uint64_t> seq);
  // A new page counts from the start again.
  void reset_order();

private:
  std::mutex order_mutex_;
  std::optional<std::uint64_t> last_seq_;
};

// Thread-safe; null uninstalls.
void install_menu_host(std::shared_ptr<MenuHost> host);
std::shared_ptr<MenuHost> menu_host();

} // namespace lumora::menu
