#pragma once
// After the application changed photo files: every catalogued asset that one
// of the paths belongs to has its primary file hashed again and its metadata
// read again into its row. Files are read only on drives that are online by
// the catalog's rule (the drive with the stored identity mounted at the
// stored path), so another card at an unplugged drive's place is not read.
#include <string>
#include <vector>

namespace lumora {
struct AppState;
}

namespace lumora::processing::catalog {

// Blocks until written. Paths on no catalogued drive, uncatalogued or gone are
// ignored; a failed metadata read or hash is logged or passed over. Throws the
// first database error (what was written before stays). Takes no catalog task
// guard and never holds the writer during file work.
void catalog_refresh_paths(AppState& app, const std::vector<std::string>& paths);

// The refresh as lib's refresher hook: a database error becomes its text.
void install_catalog_refresher();

} // namespace lumora::processing::catalog
