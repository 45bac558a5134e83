#include "processing/transfer_edits.hpp"

namespace lumora::processing {

StoredEdits stored_edits_for(db::DbPool&, const std::string&) { return {}; }

} // namespace lumora::processing
