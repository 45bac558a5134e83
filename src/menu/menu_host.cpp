#include "menu/menu_host.hpp"

#include <mutex>

namespace lumora::menu {
namespace {

std::mutex host_mutex;
std::shared_ptr<MenuHost> current_host;

} // namespace

void install_menu_host(std::shared_ptr<MenuHost> host) {
  std::lock_guard lock(host_mutex);
  current_host = std::move(host);
}

std::shared_ptr<MenuHost> menu_host() {
  std::lock_guard lock(host_mutex);
  return current_host;
}

} // namespace lumora::menu
