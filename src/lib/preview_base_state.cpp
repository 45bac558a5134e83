/*
 * Keeps the decoded photos in order of last use: a lookup or an insert puts its entry first, and
 * the overflow drops off the back.
 */
#include "lib/preview_base_state.hpp"

#include <algorithm>

namespace lumora::processing {

PreviewBase::Decoded* PreviewBase::find_decoded(const std::string& path) {
  auto it = std::find_if(decoded.begin(), decoded.end(),
                         [&](const Decoded& d) { return d.path == path; });
  if (it == decoded.end()) return nullptr;
  // Keeps the order of the others: a, b, c with c found becomes c, a, b.
  std::rotate(decoded.begin(), it, it + 1);
  return &decoded.front();
}

// The returned reference holds only until the list next changes, as does the pointer from
// find_decoded.
PreviewBase::Decoded& PreviewBase::add_decoded(std::string path, PreviewImage base) {
  std::erase_if(decoded, [&](const Decoded& d) { return d.path == path; });
  decoded.insert(decoded.begin(), Decoded{std::move(path), std::move(base)});
  if (decoded.size() > kPreviewBaseEntries) decoded.resize(kPreviewBaseEntries);
  return decoded.front();
}

} // namespace lumora::processing
