#pragma once
// The fixed vocabulary of tags the package writes without ExifTool: XMP
// properties, their IPTC-IIM twins and the creator contact fields, plus the
// value rules shared by every writer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/write_field.hpp"

namespace vyn {

// The application's own XMP namespace. It is written into photos and
// registered with ExifTool for the group XMP-Lumora, so it never changes.
inline constexpr std::string_view kLumoraNamespaceUri = "http://ns.lumora.example/xmp/1.0/";
inline constexpr std::string_view kLumoraPrefix = "Lumora";
inline constexpr std::string_view kRdfNamespaceUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kIptcCoreNamespaceUri =
    "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/";
inline constexpr std::string_view kIptcCorePrefix = "Iptc4xmpCore";

enum class XmpValueKind { Text, LangAlt, Bag, Seq, Boolean, Date };

// How a tag is written: the XMP property it names and its value kind.
struct XmpTagMapping {
  std::string_view prefix;
  std::string_view namespace_uri;
  std::string_view property;
  XmpValueKind kind;
};

// The IPTC-IIM dataset that mirrors a tag.
struct IimTwin {
  std::uint8_t dataset; // record 2
  std::size_t max_length;
  bool repeatable;
};

// Lookups match the whole tag byte for byte; nullptr for every other text.
const XmpTagMapping* xmp_tag_mapping(std::string_view tag);
std::optional<std::string_view> contact_info_field(std::string_view tag);
const IimTwin* iim_twin(std::string_view tag);

// The eight CreatorContactInfo field names, in ascending byte order.
const std::vector<std::string_view>& contact_info_field_names();

std::string xml_escape(std::string_view text);
std::string_view xmp_bool_text(std::string_view value);
std::string xmp_date_text(std::string_view value);
std::string iim_date_from_xmp(std::string_view tag, std::string_view value);

// A list value split on ", " with empty pieces dropped and nothing trimmed;
// without the list flag the whole value is the one item.
std::vector<std::string_view> split_list_value(std::string_view value, bool list);
// The items of a field written as a list: its separate values when it has
// them (empty ones dropped), else its value split as above.
std::vector<std::string_view> field_list_items(const WriteField& field, bool list);

// The XMP text of a field's value for Text, LangAlt, Boolean and Date kinds.
std::string xmp_scalar_text(XmpValueKind kind, std::string_view value);

bool is_blank(std::string_view value);

} // namespace vyn
