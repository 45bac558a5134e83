/*
 * Stamps fields into a JPEG by adding to it, and supplies the segment walk, tag scan and packet
 * building that the merge code shares. stamp_xmp_into_jpeg walks the segments, extends the one
 * existing packet or builds a new one, makes an IIM block from the same fields and splices both
 * between the copied parts of the image. Nothing is replaced inside a packet: a property name that
 * is already present or a second description is an error, as is an existing Photoshop segment.
 */
#include "vyn/stamp.hpp"

#include "vyn/carry.hpp"
#include "vyn/iim.hpp"
#include "vyn/tag_table.hpp"
#include "vyn/text.hpp"

namespace vyn {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::uint8_t at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

// Big-endian, as JPEG lengths require: 300 is written as 0x01 0x2C. Higher bits are dropped
// silently, so callers must keep the value within 65535.
void put16(Bytes& out, std::size_t v) {
  out.push_back(std::uint8_t(v >> 8));
  out.push_back(std::uint8_t(v));
}

void append(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

} // namespace

// Collects the APPn and comment segments that follow the start marker. It stops at the first other
// marker and leaves end there. The segments hold views into b, which must outlive them. On failure
// the segments read so far are still returned, so callers must check failed.
JpegWalk walk_jpeg_segments(std::string_view b) {
  JpegWalk walk;
  std::size_t pos = 2;
  for (;;) {
    // The size test comes first, so that the subtraction after it cannot wrap around.
    if (pos > b.size() || b.size() - pos < 4 || at(b, pos) != 0xFF) {
      walk.failed = true;
      break;
    }
    std::uint8_t marker = at(b, pos + 1);
    if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) break;
    std::size_t len = (std::size_t(at(b, pos + 2)) << 8) | at(b, pos + 3);
    // The length includes its own two bytes, so less than 2 is invalid. At position 2, a length of
    // 16 gives a segment ending at 20 with 14 payload bytes starting at 6.
    if (len < 2 || len > b.size() - pos - 2) {
      walk.failed = true;
      break;
    }
    walk.segments.push_back({marker, pos, pos + 2 + len, b.substr(pos + 4, len - 2)});
    pos += 2 + len;
  }
  walk.end = pos;
  return walk;
}

// Returns the position one past the closing bracket, so callers find the bracket at end - 1 and a
// possible slash at end - 2. A bracket inside quotes does not end the tag. The scan must start
// outside any quoted value; an unclosed quote leads to npos.
std::size_t start_tag_end(std::string_view text, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool is_xmp_segment(const JpegSegment& s) {
  return s.marker == 0xE1 && s.payload.size() > 28 && s.payload.starts_with(kXmpSignature);
}

bool is_photoshop_segment(const JpegSegment& s) {
  return s.marker == 0xED && s.payload.size() >= 14 && s.payload.starts_with(kPhotoshopSignature);
}

// Leaves the wrapper and the RDF element open; each caller has to append the matching end tags and
// the trailer.
std::string xmp_packet_head() {
  std::string s;
  s += "<?xpacket begin=\"";
  s += kBom;
  s += "\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  s += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Lumora Rizovaz\">\n";
  s += " <rdf:RDF xmlns:rdf=\"";
  s += kRdfNamespaceUri;
  s += "\">\n";
  return s;
}

// Renders the fields under their canonical prefixes and gathers the namespaces that the text
// needs. The caller must declare those on the description that receives the text, or the prefixes
// would be unbound.
Expected<RenderedProperties> render_xmp_properties(const std::vector<WriteField>& fields) {
  RenderedProperties r;
  for (const auto& f : fields) {
    const XmpTagMapping* mapping = xmp_tag_mapping(f.tag);
    if (!mapping) return Error{"unmapped-tag"};
    r.namespaces.emplace(std::string(mapping->prefix), std::string(mapping->namespace_uri));
    std::string q = std::string(mapping->prefix) + ":" + std::string(mapping->property);
    switch (mapping->kind) {
    case XmpValueKind::LangAlt:
      r.text += "   <" + q + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xml_escape(f.value) +
                "</rdf:li></rdf:Alt></" + q + ">\n";
      break;
    case XmpValueKind::Bag:
    case XmpValueKind::Seq: {
      std::string c = mapping->kind == XmpValueKind::Bag ? "Bag" : "Seq";
      r.text += "   <" + q + "><rdf:" + c + ">\n";
      for (std::string_view item : field_list_items(f, f.list))
        r.text += "    <rdf:li>" + xml_escape(item) + "</rdf:li>\n";
      r.text += "   </rdf:" + c + "></" + q + ">\n";
      break;
    }
    default:
      r.text += "   <" + q + ">" + xmp_scalar_text(mapping->kind, f.value) + "</" + q + ">\n";
    }
  }
  return r;
}

// Puts all properties into one description, which also declares their namespaces. The padding lies
// between the wrapper's end and the trailer, where strip_packet_padding looks for it.
Expected<std::string> build_new_xmp_packet(const std::vector<WriteField>& fields) {
  auto props = render_xmp_properties(fields);
  if (!props) return Error{props.error()};
  std::string s = xmp_packet_head();
  s += "  <rdf:Description rdf:about=\"\"";
  for (const auto& [prefix, uri] : props->namespaces)
    s += "\n    xmlns:" + prefix + "=\"" + uri + "\"";
  s += ">\n";
  s += props->text;
  s += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  s.append(2048, ' ');
  s += "\n<?xpacket end=\"w\"?>";
  return s;
}

// Adds fields to a packet with exactly one description and changes nothing that is there. The
// checks run before any output is built, and the existing padding is kept, so the packet grows by
// what is added.
Expected<std::string> append_fields_to_packet(std::string_view packet,
                                              const std::vector<WriteField>& fields) {
  if (packet.find("HasExtendedXMP") != std::string_view::npos) return Error{"extended-xmp"};
  constexpr std::string_view kDesc = "<rdf:Description";
  std::size_t desc = packet.find(kDesc);
  if (desc == std::string_view::npos) return Error{"xmp-structure"};
  if (packet.find(kDesc, desc + kDesc.size()) != std::string_view::npos)
    return Error{"xmp-multiple-descriptions"};
  auto props = render_xmp_properties(fields);
  if (!props) return Error{props.error()};
  for (const auto& f : fields) {
    const XmpTagMapping* mapping = xmp_tag_mapping(f.tag);
    // The mapping cannot be null here, because render_xmp_properties has already refused unmapped
    // tags.
    std::string q = std::string(mapping->prefix) + ":" + std::string(mapping->property);
    // A plain text search: a longer name that starts with q, or a mention inside a value, also
    // counts as a conflict.
    if (packet.find(q) != std::string_view::npos) return Error{"xmp-conflict"};
  }
  std::string decls;
  for (const auto& [prefix, uri] : props->namespaces) {
    std::string attr = "xmlns:" + prefix + "=";
    // A prefix that is already declared is reused only with the same URI in double quotes;
    // declaring it again on the same tag would not be well-formed XML.
    if (packet.find(attr) != std::string_view::npos) {
      if (packet.find(attr + "\"" + uri + "\"") == std::string_view::npos)
        return Error{"xmp-ns-mismatch"};
    } else {
      decls += " " + attr + "\"" + uri + "\"";
    }
  }
  std::size_t close = start_tag_end(packet, desc + kDesc.size());
  if (close == std::string_view::npos) return Error{"xmp-structure"};
  std::size_t gt = close - 1;
  std::string out;
  out.reserve(packet.size() + decls.size() + props->text.size() + 32);
  // A self-closing description is cut before its slash, opened, filled and given an end tag.
  // Otherwise the new properties go right behind the start tag, ahead of the existing content.
  if (packet[gt - 1] == '/') {
    out.append(packet.substr(0, gt - 1));
    out += decls;
    out += ">\n";
    out += props->text;
    out += "  </rdf:Description>";
  } else {
    out.append(packet.substr(0, gt));
    out += decls;
    out += ">\n";
    out += props->text;
  }
  out.append(packet.substr(close));
  return out;
}

// Returns nothing if none of the fields yields a dataset, so an image gets no APP13 without
// content. Otherwise the charset mark and dataset 2:0 are added and the list is sorted before
// writing.
std::optional<Bytes> build_iim_block(const std::vector<WriteField>& fields) {
  std::vector<IimDataset> items = iim_field_datasets(fields);
  if (items.empty()) return std::nullopt;
  std::vector<IimDataset> list = {{1, 90, Bytes(kIimUtf8.begin(), kIimUtf8.end())},
                                  {2, 0, {0x00, 0x04}}};
  list.insert(list.end(), items.begin(), items.end());
  sort_iim_datasets(list);
  Bytes iim = write_iim_datasets(list);
  // Computed before iim is moved into the resource list; afterwards there would be nothing left to
  // hash.
  Bytes digest = md5_digest(as_text(iim));
  return write_photoshop_irb(
      {{kIptcResourceId, {}, std::move(iim)}, {kIptcDigestResourceId, {}, std::move(digest)}});
}

void write_xmp_app1_segment(Bytes& out, std::string_view packet) {
  out.insert(out.end(), {0xFF, 0xE1});
  // The added constant must equal the signature length plus the two length bytes, or readers would
  // look for the next marker in the wrong place. The size is not checked here; stamp_xmp_into_jpeg
  // limits the packet first.
  put16(out, packet.size() + 31);
  append(out, kXmpSignature);
  append(out, packet);
}

void write_app13_segment(Bytes& out, const Bytes& block) {
  out.insert(out.end(), {0xFF, 0xED});
  put16(out, block.size() + 2);
  out.insert(out.end(), block.begin(), block.end());
}

// Returns a new image and leaves b untouched. All refusals come before the first output byte,
// except that an oversized IIM block is left out and flagged instead of failing the stamp.
Expected<StampResult> stamp_xmp_into_jpeg(std::string_view b,
                                          const std::vector<WriteField>& input) {
  if (input.empty()) return Error{"empty-fields"};
  if (b.size() < 4 || at(b, 0) != 0xFF || at(b, 1) != 0xD8) return Error{"not-jpeg"};
  const JpegWalk walk = walk_jpeg_segments(b);
  const JpegSegment* xmp = nullptr;
  std::size_t insert_at = 2;
  for (const auto& s : walk.segments) {
    if (is_photoshop_segment(s)) return Error{"existing-app13"};
    if (is_xmp_segment(s)) {
      if (xmp) return Error{"multiple-xmp"};
      xmp = &s;
    } else if (s.marker == 0xE0 || (s.marker == 0xE1 && !xmp)) {
      // New segments go behind the leading APP0 and non-XMP APP1 segments, so those keep their
      // place at the front.
      insert_at = s.end;
    }
  }
  if (walk.failed) return Error{"walk-error"};
  std::vector<WriteField> fields = input;
  // If the old packet already names a DateCreated property, carrying one over would end in a
  // conflict when the fields are appended.
  bool carry_blocked = xmp && b.substr(xmp->start, xmp->end - xmp->start).find(":DateCreated") !=
                                  std::string_view::npos;
  if (!carry_blocked) {
    if (auto carried = carry_date_created(b, fields)) fields.push_back(std::move(*carried));
  }
  Expected<std::string> packet = std::string();
  if (xmp) {
    std::string_view old = xmp->payload.substr(kXmpSignature.size());
    if (!is_valid_utf8(old)) return Error{"xmp-not-utf8"};
    packet = append_fields_to_packet(old, fields);
  } else {
    packet = build_new_xmp_packet(fields);
  }
  if (!packet) return Error{packet.error()};
  if (packet->size() > kMaxStampPacket) return Error{"packet-too-big"};
  std::optional<Bytes> block = build_iim_block(fields);
  StampResult r;
  // With an old packet, the range from cut to resume is its segment, which gets replaced. Without
  // one, both are the same point and no input byte is dropped.
  const std::size_t cut = xmp ? xmp->start : insert_at;
  const std::size_t resume = xmp ? xmp->end : insert_at;
  r.bytes.reserve(b.size() + packet->size() + 545);
  append(r.bytes, b.substr(0, cut));
  write_xmp_app1_segment(r.bytes, *packet);
  if (block) {
    // The largest block let through is 65533 bytes, which with the two length bytes just fills the
    // 16-bit field.
    if (block->size() < 65534)
      write_app13_segment(r.bytes, *block);
    else
      r.iim_left_out = true;
  }
  append(r.bytes, b.substr(resume));
  return r;
}

} // namespace vyn
