#include "db/migrations/ranges.hpp"

namespace lumora::db::migrations {
namespace {

constexpr Migration kBatches[] = {
    {93, R"sql(
-- Job rows by file path, so that a renamed or moved photo's job rows are found without a scan.
CREATE INDEX idx_photos_file_path ON job_photos(file_path);
)sql"},
};

} // namespace

std::span<const Migration> v093_v100() { return kBatches; }

} // namespace lumora::db::migrations
