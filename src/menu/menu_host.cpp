#include "menu/menu_host.hpp"

#include <mutex>

namespace lumora::menu {
namespace {

std::mutex host_mutex;
std::shared_ptr<MenuHost> current_host;

} // namespace

bool MenuHost::post_in_order(const MenuContext& ctx, std::optional<std::uint64_t> seq) {
  // Posted under the lock, so the main thread receives them in number order too.
  std::lock_guard lock(order_mutex_);
  if (seq && last_seq_ && *seq <= *last_seq_) return false;
  post_menu_context(ctx);
  if (seq) last_seq_ = seq;
  return true;
}

void MenuHost::reset_order() {
  std::lock_guard lock(order_mutex_);
  last_seq_.reset();
}

void install_menu_host(std::shared_ptr<MenuHost> host) {
  std::lock_guard lock(host_mutex);
  current_host = std::move(host);
}

std::shared_ptr<MenuHost> menu_host() {
  std::lock_guard lock(host_mutex);
  return current_host;
}

} // namespace lumora::menu
