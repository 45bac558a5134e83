#include "commands/file_ops/file_ops.hpp"

namespace lumora {

void register_file_ops(CommandTable& table) {
  file_ops::register_rename(table);
  file_ops::register_trash(table);
  file_ops::register_open_in_app(table);
  file_ops::register_transfer(table);
}

} // namespace lumora
