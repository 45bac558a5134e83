#pragma once
// The plain properties of an XMP packet, read with a real XML parser: simple
// texts, the items of a bag and the default of a language alternative, each by
// namespace and name, whatever prefixes the packet binds. A packet whose shape
// is anything less ordinary reads as none, so a caller can leave it to ExifTool.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::exif {

enum class XmpKind { Simple, Bag, LangAlt };

struct XmpProperty {
  std::string_view ns; // namespace URI
  std::string_view name;
  XmpKind kind;
};

// The texts of the wanted properties that the packet holds (a bag's items in
// order, an alternative's "x-default" text alone), keyed by their index in
// wanted. None when the packet is not well-formed, holds a wanted property
// twice, in another shape than its kind, with qualifiers, empty items or
// control characters, or when an attribute value is written in a way whose
// white space an XML parser would change.
std::optional<std::map<std::size_t, std::vector<std::string>>>
read_xmp_properties(std::string_view packet, const std::vector<XmpProperty>& wanted);

} // namespace lumora::exif
