#pragma once
// Replace-semantics merges: fields into an XMP packet, into an IPTC-IIM
// block, and both into a JPEG's segments.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn/tag_table.hpp"
#include "vyn/write_field.hpp"

namespace vyn {

// ---- XMP packet ----

struct TagAttribute {
  std::string name;
  std::string value; // raw, entities not decoded
  // From the end of the previous attribute (or the element name) to just after
  // the closing quote, so it carries the white space in front.
  std::size_t span_begin = 0, span_end = 0;
};

struct RdfDescription {
  std::vector<TagAttribute> attributes;
  std::string content;
  std::size_t start = 0; // the "<" of "<rdf:Description"
  std::size_t end = 0;   // one past the element
  bool self_closing = false;
};

// The merged packet, or nullopt when nothing changed.
Expected<std::optional<std::string>> merge_xmp_packet(std::string_view packet,
                                                      const std::vector<WriteField>& fields);
// A packet for a file that has none; nullopt when no field has a value.
Expected<std::optional<std::string>> new_xmp_packet(const std::vector<WriteField>& fields);
std::string strip_packet_padding(std::string_view text);
std::string set_packet_padding(std::string_view text, std::size_t n);

// The start tag spans from tag_begin (its "<") to the ">" at gt.
Expected<std::vector<TagAttribute>> parse_tag_attributes(std::string_view text,
                                                         std::size_t tag_begin, std::size_t gt);
Expected<std::vector<RdfDescription>>
parse_rdf_descriptions(std::string_view text, std::size_t body_start, std::size_t rdf_end);
using NamespaceList = std::vector<std::pair<std::string, std::string>>; // prefix, URI
Expected<std::optional<std::string>> resolve_namespace_prefix(const RdfDescription& description,
                                                              const NamespaceList& declarations,
                                                              std::string_view uri);
// Whether anything was removed.
Expected<bool> remove_property_elements(std::string& content, std::string_view qualified_name);
std::string render_merge_property(const XmpTagMapping& mapping, std::string_view prefix,
                                  const WriteField& field);
using ContactMap = std::map<std::string, std::string>; // field name -> XML text
Expected<std::optional<ContactMap>> find_contact_info_struct(std::string_view content,
                                                             std::string_view prefix);
std::string render_contact_info(const ContactMap& map, std::string_view prefix);

// ---- IPTC-IIM in a Photoshop APP13 payload ----

struct IimMerge {
  enum class Kind { Unchanged, RemoveApp13, NewPayload };
  Kind kind = Kind::Unchanged;
  Bytes payload; // NewPayload: the complete resource block
};
Expected<IimMerge> merge_iim_into_app13(std::optional<std::string_view> existing,
                                        const std::vector<WriteField>& fields);

// ---- JPEG ----

struct MetadataPatch {
  std::uint64_t offset = 0;
  Bytes bytes; // written over the same number of bytes
};

struct JpegMergeOutcome {
  enum class Kind { Unchanged, InPlace, Rewrite, Failed };
  Kind kind = Kind::Unchanged;
  std::vector<MetadataPatch> patches; // InPlace: exactly one
  Bytes bytes;                        // Rewrite: the whole new file
  std::string error;                  // Failed: the code
};

// jpeg may be a prefix of the file that reaches past its last APPn or COM
// segment; every answer but Rewrite then holds for the whole file.
JpegMergeOutcome merge_fields_into_jpeg(std::string_view jpeg,
                                        const std::vector<WriteField>& fields);
Bytes xmp_app1_payload(std::string_view packet, std::size_t padding);
Expected<Bytes> make_jpeg_segment(std::uint8_t marker, const Bytes& payload);

} // namespace vyn
