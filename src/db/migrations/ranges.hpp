#pragma once
// The schema's batches, kept in files by range of versions so that a reader can
// find what version N did; app_migrations() joins them into one list.
#include <span>

#include "db/migrations.hpp"

namespace lumora::db::migrations {

std::span<const Migration> v001_v020();
std::span<const Migration> v021_v040();
std::span<const Migration> v041_v060();
std::span<const Migration> v061_v080();
std::span<const Migration> v081_v092();
std::span<const Migration> v093_v100();

} // namespace lumora::db::migrations
