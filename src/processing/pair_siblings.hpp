#pragma once
// The other members of the photo pairs of requested photos: a RAW file and the
// JPEG, HEIC or further RAW files of the same stem in its folder, which several
// commands act on together with the photo the user chose.
#include <cstddef>
#include <string>
#include <vector>

namespace lumora::processing {

struct PairSibling {
  std::size_t owner = 0; // position of the requested photo that brought it
  std::string path;
};

// By requested photo, then in folder listing order; never a requested path, never
// one sibling twice. Stems compare in Unicode lower case. A folder that cannot be
// listed gives nothing. Only reads folder listings.
std::vector<PairSibling> paths_expand_pairs(const std::vector<std::string>& paths);

} // namespace lumora::processing
