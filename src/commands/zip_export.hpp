#pragma once
// Exporting chosen photos into one ZIP archive.

namespace lumora {

class CommandTable;

void register_zip_export(CommandTable& table);

} // namespace lumora
