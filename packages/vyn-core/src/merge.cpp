/*
 * Merges metadata fields into a JPEG that may already hold an XMP packet, a Photoshop APP13
 * segment, both or neither. Control starts in merge_fields_into_jpeg, which walks the segments,
 * hands the packet to merge_xmp_packet or new_xmp_packet and the APP13 payload to
 * merge_iim_into_app13, then patches the old bytes in place or rebuilds the file. The XMP side
 * edits text by offset: tags are scanned into spans, old values are removed, new ones inserted,
 * and what lies between the descriptions is copied as it was. Padding is stripped before a merge
 * and put back last, when the segment size is known. Failures travel up as short error codes, and
 * an empty result means that nothing has to be written.
 */
#include "vyn/merge.hpp"

#include <algorithm>

#include "vyn/carry.hpp"
#include "vyn/iim.hpp"
#include "vyn/stamp.hpp"
#include "vyn/text.hpp"

namespace vyn {
namespace {

constexpr std::string_view kDescriptionTag = "<rdf:Description";
constexpr std::string_view kDescriptionClose = "</rdf:Description>";
constexpr std::string_view kContactProperty = "CreatorContactInfo";

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The end of the text counts as a delimiter, so a name cut off there still matches. The test is
// what keeps a search for dc:title from stopping at dc:titles.
bool is_delimiter_at(std::string_view text, std::size_t i) {
  if (i >= text.size()) return true;
  char c = text[i];
  return is_space(c) || c == '/' || c == '=' || c == '>';
}

// The next "<name" followed by a delimiter at or after from, before limit.
std::size_t find_element(std::string_view text, std::string_view name, std::size_t from,
                         std::size_t limit = std::string_view::npos) {
  std::string open = "<" + std::string(name);
  // A hit with the wrong delimiter is skipped by one character and the search goes on. The limit
  // bounds where a tag may begin, not where it ends, so callers check the end themselves.
  for (std::size_t at = text.find(open, from); at != std::string_view::npos && at < limit;
       at = text.find(open, at + 1)) {
    if (is_delimiter_at(text, at + open.size())) return at;
  }
  return std::string_view::npos;
}

// A description the packet does not have yet. Its content gathers rendered properties, and
// merge_xmp_packet writes it out just before the closing RDF tag.
struct NewDescription {
  std::string prefix, uri, content;
};

// Entries are keyed by URI, so two fields of one namespace share a description. The returned
// reference lives only until the next push_back; use it at once, as place does.
NewDescription& new_description_for(std::vector<NewDescription>& list, std::string_view prefix,
                                    std::string_view uri) {
  for (auto& d : list)
    if (d.uri == uri) return d;
  list.push_back({std::string(prefix), std::string(uri), {}});
  return list.back();
}

// The canonical prefix may only be used for a new description when nothing
// binds it to another URI.
bool canonical_prefix_free(std::string_view prefix, std::string_view uri,
                           const NamespaceList& declarations,
                           const std::vector<RdfDescription>& descriptions) {
  // Rebinding a prefix to the URI it already has is harmless; only a different URI makes it
  // unusable. Bindings local to a description are checked after the outer ones.
  for (const auto& [p, u] : declarations)
    if (p == prefix && u != uri) return false;
  std::string attr = "xmlns:" + std::string(prefix);
  for (const auto& d : descriptions)
    for (const auto& a : d.attributes)
      if (a.name == attr && a.value != uri) return false;
  return true;
}

// Puts text at the start of the content, after its first newline, so later insertions end up above
// earlier ones. Inserting "T\n" into "\n X" gives "\nT\n X". A self-closing description is opened
// first; the rebuild then writes a separate end tag because the flag is cleared.
void insert_into(RdfDescription& d, std::string_view text) {
  if (d.self_closing) {
    d.self_closing = false;
    d.content = "\n";
  }
  if (d.content.starts_with('\n'))
    d.content.insert(1, text);
  else
    d.content.insert(0, "\n" + std::string(text));
}

bool is_contact_name(std::string_view name) {
  const auto& names = contact_info_field_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// Splits one start tag into attributes, with tag_begin on its opening bracket and gt on its
// closing one. Each span starts where the previous one ended, so it includes the white space in
// front of the name. In <t a='1'> the span of a runs from 2 to 8, and a rebuild can drop an
// attribute by leaving its span out.
Expected<std::vector<TagAttribute>> parse_tag_attributes(std::string_view text,
                                                         std::size_t tag_begin, std::size_t gt) {
  std::vector<TagAttribute> out;
  std::size_t i = tag_begin + 1;
  // Skips the element name, so the first span begins right behind it.
  while (i < gt && !is_space(text[i]) && text[i] != '/')
    ++i;
  std::size_t prev_end = i;
  for (;;) {
    while (i < gt && is_space(text[i]))
      ++i;
    if (i >= gt) break;
    // "/" only as the empty-element end: text after it would lie between the
    // attributes and the ">", which the tag scan and a rebuild see differently.
    if (text[i] == '/') {
      if (i + 1 != gt) return Error{"xmp-attr-syntax"};
      break;
    }
    std::size_t name_begin = i;
    while (i < gt && !is_space(text[i]) && text[i] != '/' && text[i] != '=')
      ++i;
    std::string_view name = text.substr(name_begin, i - name_begin);
    // A quote in a name opens a quoted run for the tag scan, not for us.
    if (name.find_first_of("'\"") != std::string_view::npos) return Error{"xmp-attr-syntax"};
    while (i < gt && is_space(text[i]))
      ++i;
    // An empty name means the text began with an equals sign; reaching gt means a name without a
    // value. Both are refused, since a rebuild needs complete pairs.
    if (name.empty() || i >= gt || text[i] != '=') return Error{"xmp-attr-syntax"};
    ++i;
    while (i < gt && is_space(text[i]))
      ++i;
    if (i >= gt || (text[i] != '"' && text[i] != '\'')) return Error{"xmp-attr-syntax"};
    char quote = text[i];
    std::size_t close = text.find(quote, i + 1);
    // The closing quote has to lie inside the tag. A match beyond gt would belong to later text.
    if (close == std::string_view::npos || close >= gt) return Error{"xmp-attr-syntax"};
    // The value is stored as written, with entities left undecoded, so comparisons with it are
    // comparisons of source text.
    out.push_back(
        {std::string(name), std::string(text.substr(i + 1, close - i - 1)), prev_end, close + 1});
    i = close + 1;
    prev_end = i;
  }
  return out;
}

// Lists the descriptions between body_start and rdf_end in document order, without overlap.
// Offsets refer to the whole text, which merge_xmp_packet relies on when it copies the gaps
// between them.
Expected<std::vector<RdfDescription>>
parse_rdf_descriptions(std::string_view text, std::size_t body_start, std::size_t rdf_end) {
  std::vector<RdfDescription> out;
  std::size_t pos = body_start;
  for (;;) {
    std::size_t at = find_element(text, "rdf:Description", pos, rdf_end);
    if (at == std::string_view::npos) break;
    std::size_t end = start_tag_end(text, at + kDescriptionTag.size());
    // The end is one past the closing bracket, so end - 1 is the bracket itself, and it must come
    // before the closing RDF tag.
    if (end == std::string_view::npos || end - 1 >= rdf_end) return Error{"xmp-structure"};
    std::size_t gt = end - 1;
    auto attrs = parse_tag_attributes(text, at, gt);
    if (!attrs) return Error{attrs.error()};
    RdfDescription d;
    d.attributes = std::move(*attrs);
    d.start = at;
    d.self_closing = text[gt - 1] == '/';
    if (d.self_closing) {
      d.end = end;
    } else {
      std::size_t close = text.find(kDescriptionClose, end);
      if (close == std::string_view::npos || close >= rdf_end) return Error{"xmp-structure"};
      std::string_view content = text.substr(end, close - end);
      // The search above stops at the first end tag. With a nested description that would be the
      // inner one, and the outer content would be cut short, so nesting is refused.
      if (find_element(content, "rdf:Description", 0) != std::string_view::npos)
        return Error{"xmp-nested-description"};
      d.content = std::string(content);
      d.end = close + kDescriptionClose.size();
    }
    pos = d.end;
    out.push_back(std::move(d));
  }
  return out;
}

// Finds the prefix that stands for a URI inside one description. Its own xmlns attributes win over
// the outer declarations. Success with an empty optional means the namespace is not bound there,
// which callers treat as "this description cannot hold the property".
Expected<std::optional<std::string>> resolve_namespace_prefix(const RdfDescription& description,
                                                              const NamespaceList& declarations,
                                                              std::string_view uri) {
  std::optional<std::string> found;
  for (const auto& a : description.attributes) {
    if (!a.name.starts_with("xmlns:") || a.value != uri) continue;
    std::string prefix = a.name.substr(6);
    // Two different prefixes for one URI in the same description are refused: callers look up
    // properties under a single prefix and would miss those written with the other.
    if (found && *found != prefix) return Error{"xmp-ns-mismatch"};
    found = prefix;
  }
  if (found) return found;
  // Among the outer declarations the first match wins; the wrapper's come before those of the RDF
  // element.
  for (const auto& [prefix, u] : declarations)
    if (u == uri) return std::optional<std::string>(prefix);
  return std::optional<std::string>();
}

// Erases each element named q together with its indentation and line break, and reports whether
// there was one. On an error, removals made so far stay in content, so the caller has to discard
// it, as merge_xmp_packet does by returning.
Expected<bool> remove_property_elements(std::string& content, std::string_view q) {
  bool removed = false;
  const std::string close_tag = "</" + std::string(q) + ">";
  std::size_t pos = 0;
  for (;;) {
    std::size_t at = find_element(content, q, pos);
    if (at == std::string::npos) break;
    std::size_t end = start_tag_end(content, at + 1 + q.size());
    if (end == std::string::npos) return Error{"xmp-structure"};
    // The character before the closing bracket tells an empty element from one whose end tag must
    // still be found.
    if (content[end - 2] != '/') {
      std::size_t close = content.find(close_tag, end);
      if (close == std::string::npos) return Error{"xmp-structure"};
      end = close + close_tag.size();
    }
    std::size_t begin = at;
    std::size_t k = at;
    while (k > 0 && (content[k - 1] == ' ' || content[k - 1] == '\t'))
      --k;
    // Indentation is taken only if the element starts its line; after other text on the same line
    // it stays. For a newline, two spaces and the element at 3, k goes back to 1 and the erase
    // begins there, leaving the first newline.
    if (k == 0 || content[k - 1] == '\n') begin = k;
    if (end < content.size() && content[end] == '\r') ++end;
    if (end < content.size() && content[end] == '\n') ++end;
    content.erase(begin, end - begin);
    removed = true;
    // The following text has moved up to begin, so the search resumes there and also catches a
    // directly following duplicate.
    pos = begin;
  }
  return removed;
}

// Renders one property under the prefix the target description uses. The text starts with its
// indentation and ends with a newline, so remove_property_elements can later take it out as whole
// lines and repeated merges leave no blank ones behind.
std::string render_merge_property(const XmpTagMapping& mapping, std::string_view prefix,
                                  const WriteField& field) {
  std::string q = std::string(prefix) + ":" + std::string(mapping.property);
  std::string s;
  switch (mapping.kind) {
  case XmpValueKind::LangAlt:
    s += "  <" + q + ">\n   <rdf:Alt>\n    <rdf:li xml:lang='x-default'>" +
         xml_escape(field.value) + "</rdf:li>\n   </rdf:Alt>\n  </" + q + ">\n";
    break;
  case XmpValueKind::Bag:
  case XmpValueKind::Seq: {
    std::string c = mapping.kind == XmpValueKind::Bag ? "Bag" : "Seq";
    s += "  <" + q + ">\n   <rdf:" + c + ">\n";
    // Each item becomes its own list entry and is escaped separately, after the split, so escaping
    // cannot affect where items are divided.
    for (std::string_view item : field_list_items(field, field.list))
      s += "    <rdf:li>" + xml_escape(item) + "</rdf:li>\n";
    s += "   </rdf:" + c + ">\n  </" + q + ">\n";
    break;
  }
  default: s += "  <" + q + ">" + xmp_scalar_text(mapping.kind, field.value) + "</" + q + ">\n";
  }
  return s;
}

// Reads an existing contact structure into a map of field name to raw, still escaped text. Two
// shapes are understood: an empty element with the fields as attributes, and a parseType Resource
// element with simple children. Other shapes are errors, because the merge rewrites the structure
// from the map and would lose what the map cannot hold. An empty optional means no structure; an
// empty map means one without fields.
Expected<std::optional<ContactMap>> find_contact_info_struct(std::string_view content,
                                                             std::string_view prefix) {
  const std::string q = std::string(prefix) + ":" + std::string(kContactProperty);
  const std::string field_prefix = std::string(prefix) + ":";
  std::size_t at = find_element(content, q, 0);
  if (at == std::string_view::npos) return std::optional<ContactMap>();
  // A second structure in the same description leaves no single source for the old values.
  if (find_element(content, q, at + 1) != std::string_view::npos) return Error{"xmp-struct"};
  std::size_t end = start_tag_end(content, at + 1 + q.size());
  if (end == std::string_view::npos) return Error{"xmp-structure"};
  auto attrs = parse_tag_attributes(content, at, end - 1);
  if (!attrs) return Error{attrs.error()};
  ContactMap map;
  // Maps a qualified name to its contact field, or to nothing if the prefix differs or the field
  // is unknown. Both shapes go through it, so unknown data is refused in either.
  auto field_name = [&](std::string_view name) -> std::optional<std::string> {
    if (!name.starts_with(field_prefix)) return std::nullopt;
    std::string_view f = name.substr(field_prefix.size());
    if (!is_contact_name(f)) return std::nullopt;
    return std::string(f);
  };
  if (content[end - 2] == '/') {
    for (const auto& a : *attrs) {
      auto f = field_name(a.name);
      // XML parsers turn a literal tab or line break in an attribute value into a space but keep
      // it in element text. Moving such a value into an element would change it, so it is refused,
      // as are unknown and repeated names.
      if (!f || a.value.find_first_of("\t\n\r") != std::string::npos || map.count(*f))
        return Error{"xmp-struct"};
      map[*f] = a.value;
    }
    return std::optional<ContactMap>(std::move(map));
  }
  // Exactly one attribute is allowed here. A further one, such as a language or a namespace, would
  // be lost when the structure is rendered again.
  if (attrs->size() != 1 || (*attrs)[0].name != "rdf:parseType" || (*attrs)[0].value != "Resource")
    return Error{"xmp-struct"};
  const std::string close_tag = "</" + q + ">";
  std::size_t close = content.find(close_tag, end);
  if (close == std::string_view::npos) return Error{"xmp-structure"};
  std::string_view body = content.substr(end, close - end);
  std::size_t i = 0;
  for (;;) {
    while (i < body.size() && is_space(body[i]))
      ++i;
    if (i >= body.size()) break;
    // Between children only white space may stand; loose text or a stray end tag ends the parse.
    if (body[i] != '<' || (i + 1 < body.size() && body[i + 1] == '/')) return Error{"xmp-struct"};
    std::size_t child_end = start_tag_end(body, i + 1);
    if (child_end == std::string_view::npos) return Error{"xmp-struct"};
    std::string_view name = body.substr(i + 1, child_end - 1 - (i + 1));
    bool empty = name.ends_with('/');
    if (empty) name.remove_suffix(1);
    // White space inside the tag means that the child has attributes or unusual spacing, which the
    // map has no place for.
    if (std::any_of(name.begin(), name.end(), is_space)) return Error{"xmp-struct"};
    auto f = field_name(name);
    if (!f || map.count(*f)) return Error{"xmp-struct"};
    if (empty) {
      map[*f] = "";
      i = child_end;
      continue;
    }
    const std::string child_close = "</" + std::string(name) + ">";
    std::size_t value_end = body.find(child_close, child_end);
    if (value_end == std::string_view::npos) return Error{"xmp-struct"};
    std::string_view value = body.substr(child_end, value_end - child_end);
    // Markup in a value means nested elements. Only plain text can be carried over unchanged.
    if (value.find('<') != std::string_view::npos) return Error{"xmp-struct"};
    map[*f] = std::string(value);
    i = value_end + child_close.size();
  }
  return std::optional<ContactMap>(std::move(map));
}

// Values are written without escaping and must arrive escaped. Those from find_contact_info_struct
// are raw packet text, and merge_xmp_packet escapes new ones before storing them; escaping here
// would double it.
std::string render_contact_info(const ContactMap& map, std::string_view prefix) {
  const std::string p(prefix);
  std::string s = "  <" + p + ":CreatorContactInfo rdf:parseType='Resource'>\n";
  for (const auto& [name, value] : map)
    s += "   <" + p + ":" + name + ">" + value + "</" + p + ":" + name + ">\n";
  s += "  </" + p + ":CreatorContactInfo>\n";
  return s;
}

// Merges fields into packet text: a blank value removes a property, any other replaces it. The
// steps depend on their order: namespaces are collected before descriptions are resolved, and old
// values are removed before new ones are placed. The result comes back without padding, and an
// empty optional means the packet can stay as it is.
Expected<std::optional<std::string>> merge_xmp_packet(std::string_view input,
                                                      const std::vector<WriteField>& fields) {
  using Result = std::optional<std::string>;
  if (input.find("HasExtendedXMP") != std::string_view::npos) return Error{"extended-xmp"};
  // Everything after this line, offsets included, refers to the stripped copy and not to the
  // input.
  const std::string stripped = strip_packet_padding(input);
  const std::string_view text = stripped;

  std::size_t rdf = find_element(text, "rdf:RDF", 0);
  if (rdf == std::string_view::npos) return Error{"xmp-structure"};
  std::size_t body_start = start_tag_end(text, rdf + 8);
  // Start tags end in a bracket, so the character at body_start - 2 shows whether the RDF element
  // closes itself. Such an element has no body to merge into.
  if (body_start == std::string_view::npos || text[body_start - 2] == '/')
    return Error{"xmp-structure"};
  std::size_t rdf_end = text.rfind("</rdf:RDF>");
  if (rdf_end == std::string_view::npos || rdf_end < body_start) return Error{"xmp-structure"};

  NamespaceList declarations;
  // Adds the prefix bindings of one outer tag to declarations; end is one past its closing
  // bracket.
  auto collect = [&](std::size_t tag_begin, std::size_t end) -> std::optional<Error> {
    auto attrs = parse_tag_attributes(text, tag_begin, end - 1);
    if (!attrs) return Error{attrs.error()};
    for (const auto& a : *attrs)
      if (a.name.starts_with("xmlns:")) declarations.emplace_back(a.name.substr(6), a.value);
    return std::nullopt;
  };
  // A missing wrapper gives npos, which is not less than rdf, so this one comparison covers both a
  // missing wrapper and one that comes too late.
  if (std::size_t meta = find_element(text, "x:xmpmeta", 0); meta < rdf) {
    // A wrapper tag that runs over the body (a lost quote) would take in the
    // quotes this merge adds there, and the next merge would read it apart.
    std::size_t end = start_tag_end(text, meta + 10);
    if (end == std::string_view::npos || end > rdf) return Error{"xmp-structure"};
    if (auto e = collect(meta, end)) return *e;
  }
  if (auto e = collect(rdf, body_start)) return *e;

  auto parsed = parse_rdf_descriptions(text, body_start, rdf_end);
  if (!parsed) return Error{parsed.error()};
  std::vector<RdfDescription> descs = std::move(*parsed);

  // These hold pointers into the caller's fields, which stay untouched for the whole merge.
  std::vector<const WriteField*> contact, mapped;
  for (const auto& f : fields) {
    if (contact_info_field(f.tag)) {
      contact.push_back(&f);
    } else if (xmp_tag_mapping(f.tag)) {
      mapped.push_back(&f);
    } else {
      // No property is known for this tag, so it can neither be written nor removed. A blank value
      // is ignored if the packet does not mention the name. For a tag ending in ":Bar" the needle
      // is ":Bar", and the character after it must end the name, so ":Barn" does not count.
      std::size_t colon = f.tag.rfind(':');
      std::string local = colon == std::string::npos ? f.tag : f.tag.substr(colon + 1);
      std::string needle = ":" + local;
      bool mentioned = false;
      for (std::size_t at = text.find(needle); at != std::string_view::npos && !mentioned;
           at = text.find(needle, at + 1)) {
        std::size_t after = at + needle.size();
        mentioned = after < text.size() && (text[after] == '>' || text[after] == ' ' ||
                                            text[after] == '=' || text[after] == '/');
      }
      if (mentioned || !is_blank(f.value)) return Error{"unmapped-tag"};
    }
  }

  bool changed = false;
  // Removal: every property a field names loses its old value everywhere.
  for (const WriteField* f : mapped) {
    // The lookup cannot be empty here, since only tags with a mapping were put in the list.
    const XmpTagMapping& mapping = *xmp_tag_mapping(f->tag);
    for (auto& d : descs) {
      auto prefix = resolve_namespace_prefix(d, declarations, mapping.namespace_uri);
      if (!prefix) return Error{prefix.error()};
      if (!*prefix) continue;
      std::string q = **prefix + ":" + std::string(mapping.property);
      auto before = d.attributes.size();
      // RDF allows simple properties as attributes of the description, so the old value may sit
      // there instead of in an element. Both forms are removed, or the property would appear twice
      // after the merge.
      std::erase_if(d.attributes, [&](const TagAttribute& a) { return a.name == q; });
      if (d.attributes.size() != before) changed = true;
      if (!d.self_closing) {
        auto removed = remove_property_elements(d.content, q);
        if (!removed) return Error{removed.error()};
        changed = changed || *removed;
      }
    }
  }

  // Placing starts after the removal pass has finished for every field; in a single loop, a later
  // field for the same property could erase what was just written.
  std::vector<NewDescription> added;
  // Puts rendered text into the first description that has a prefix for the URI, under that
  // prefix. If none has one, the text goes to a new description with the canonical prefix,
  // provided that prefix is not taken.
  auto place = [&](std::string_view uri, std::string_view canonical,
                   auto render) -> std::optional<Error> {
    for (auto& d : descs) {
      auto prefix = resolve_namespace_prefix(d, declarations, uri);
      if (!prefix) return Error{prefix.error()};
      if (*prefix) {
        insert_into(d, render(**prefix));
        return std::nullopt;
      }
    }
    if (!canonical_prefix_free(canonical, uri, declarations, descs))
      return Error{"xmp-ns-mismatch"};
    new_description_for(added, canonical, uri).content += render(canonical);
    return std::nullopt;
  };

  for (const WriteField* f : mapped) {
    // A blank value asked for removal, which has already happened.
    if (is_blank(f->value)) continue;
    const XmpTagMapping& mapping = *xmp_tag_mapping(f->tag);
    auto e = place(mapping.namespace_uri, mapping.prefix,
                   [&](std::string_view p) { return render_merge_property(mapping, p, *f); });
    if (e) return *e;
    // Set even if the new value equals the old one, so a field with a value leads to a new packet
    // text.
    changed = true;
  }

  if (!contact.empty()) {
    std::optional<ContactMap> existing;
    // Points into descs, which is not resized from here on, so the pointer stays good until the
    // removal below.
    RdfDescription* holder = nullptr;
    std::string holder_prefix;
    for (auto& d : descs) {
      if (d.self_closing) continue;
      auto prefix = resolve_namespace_prefix(d, declarations, kIptcCoreNamespaceUri);
      if (!prefix) return Error{prefix.error()};
      if (!*prefix) continue;
      auto found = find_contact_info_struct(d.content, **prefix);
      if (!found) return Error{found.error()};
      if (!*found) continue;
      // Structures in two descriptions cannot be merged into one without choosing between their
      // values.
      if (holder) return Error{"xmp-struct"};
      existing = std::move(*found);
      holder = &d;
      holder_prefix = **prefix;
    }
    // The old map is kept for comparison, so fields that already have these values cause no
    // rewrite. Both sides hold escaped text.
    ContactMap old_map = existing.value_or(ContactMap{});
    ContactMap map = old_map;
    for (const WriteField* f : contact) {
      std::string name(*contact_info_field(f->tag));
      // A blank value removes one contact field and leaves the others in the structure.
      if (is_blank(f->value))
        map.erase(name);
      else
        map[name] = xml_escape(f->value);
    }
    if (map != old_map) {
      // The old structure goes as a whole, even if the new map is empty. The new one is put in by
      // place, which may choose an earlier description than the holder.
      if (holder) {
        auto removed = remove_property_elements(holder->content, holder_prefix + ":" +
                                                                     std::string(kContactProperty));
        if (!removed) return Error{removed.error()};
      }
      if (!map.empty()) {
        auto e = place(kIptcCoreNamespaceUri, kIptcCorePrefix,
                       [&](std::string_view p) { return render_contact_info(map, p); });
        if (e) return *e;
      }
      changed = true;
    }
  }

  if (!changed) return Result();

  // Rebuilds the packet from the stripped text and the edited descriptions. The gaps are copied
  // from offset to offset, which works because the descriptions are in document order and do not
  // overlap.
  std::string out;
  out.reserve(text.size() + 1024);
  out.append(text.substr(0, body_start));
  std::size_t prev = body_start;
  for (const auto& d : descs) {
    out.append(text.substr(prev, d.start - prev));
    out += kDescriptionTag;
    // Spans carry their own leading white space, so the attributes that are left keep their
    // spacing and quotes, and an erased one leaves no gap.
    for (const auto& a : d.attributes)
      out.append(text.substr(a.span_begin, a.span_end - a.span_begin));
    if (d.self_closing) {
      out += "/>";
    } else {
      out += ">";
      out += d.content;
      out += kDescriptionClose;
    }
    prev = d.end;
  }
  out.append(text.substr(prev, rdf_end - prev));
  // New descriptions go behind the existing ones, still inside the RDF element, and each declares
  // its own namespace, so the outer tags need no change.
  for (const auto& n : added) {
    if (!out.ends_with('\n')) out += '\n';
    out += "\n <rdf:Description rdf:about=''\n  xmlns:" + n.prefix + "='" + n.uri + "'>\n" +
           n.content + " </rdf:Description>\n";
  }
  out.append(text.substr(rdf_end));
  return Result(std::move(out));
}

// Builds a packet for an image that has none. Blank values are dropped, as there is nothing to
// remove. Contact fields need a structure that build_new_xmp_packet is not given, so the packet is
// built from the rest and the contact fields are then merged in.
Expected<std::optional<std::string>> new_xmp_packet(const std::vector<WriteField>& fields) {
  using Result = std::optional<std::string>;
  std::vector<WriteField> contact, rest;
  for (const auto& f : fields) {
    if (is_blank(f.value)) continue;
    if (contact_info_field(f.tag))
      contact.push_back(f);
    else if (xmp_tag_mapping(f.tag))
      rest.push_back(f);
    else
      return Error{"unmapped-tag"};
  }
  if (contact.empty() && rest.empty()) return Result();
  std::string packet;
  if (!rest.empty()) {
    auto built = build_new_xmp_packet(rest);
    if (!built) return Error{built.error()};
    packet = std::move(*built);
  } else {
    // With contact fields alone, the RDF body starts out empty, and the merge adds the description
    // that will hold the structure.
    packet = xmp_packet_head() + " </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  }
  if (!contact.empty()) {
    auto merged = merge_xmp_packet(packet, contact);
    if (!merged) return Error{merged.error()};
    if (*merged) packet = std::move(**merged);
  }
  // The builder adds padding of its own; it is stripped so that the caller alone decides how much
  // the segment gets.
  return Result(strip_packet_padding(packet));
}

namespace {

// Where padding lives: before the last "<?xpacket end", when that follows the
// last "</x:xmpmeta>" with only white space between. Any other occurrence may
// sit inside the packet's body, where inserted blanks change what it says.
std::optional<std::pair<std::size_t, std::size_t>> padding_span(std::string_view text) {
  constexpr std::string_view kMetaClose = "</x:xmpmeta>";
  std::size_t meta = text.rfind(kMetaClose);
  std::size_t trailer = text.rfind("<?xpacket end");
  // Without both marks, or with the trailer ahead of the wrapper's end, there is no place for
  // padding. This also keeps the subtraction below from wrapping around.
  if (meta == std::string_view::npos || trailer == std::string_view::npos ||
      trailer < meta + kMetaClose.size())
    return std::nullopt;
  const std::size_t begin = meta + kMetaClose.size();
  if (!is_unicode_white_space(text.substr(begin, trailer - begin))) return std::nullopt;
  return std::pair{begin, trailer};
}

} // namespace

// Reduces the padding to a single newline. Text without a recognized padding place is returned
// unchanged.
std::string strip_packet_padding(std::string_view text) {
  auto span = padding_span(text);
  if (!span) return std::string(text);
  std::string out(text.substr(0, span->first));
  out += '\n';
  out.append(text.substr(span->second));
  return out;
}

// Adds exactly n bytes right in front of the trailer and keeps the white space already there.
// Without a padding place the text comes back at its old length, so a caller that needs an exact
// size must check it.
std::string set_packet_padding(std::string_view text, std::size_t n) {
  auto span = padding_span(text);
  if (!span || n == 0) return std::string(text);
  const std::size_t trailer = span->second;
  std::string out;
  out.reserve(text.size() + n);
  out.append(text.substr(0, trailer));
  std::size_t left = n;
  // Full lines are 99 spaces and a newline; the rest, 1 to 100 bytes, is spaces. For n = 250 that
  // is two lines and 50 spaces.
  while (left > 100) {
    out.append(99, ' ');
    out += '\n';
    left -= 100;
  }
  out.append(left, ' ');
  out.append(text.substr(trailer));
  return out;
}

// Merges the fields that have an IIM twin into an APP13 payload, or starts one if existing is
// empty. Other image resources are kept. The result says whether there is nothing to do, a new
// payload to write or a segment to remove.
Expected<IimMerge> merge_iim_into_app13(std::optional<std::string_view> existing,
                                        const std::vector<WriteField>& fields) {
  using Kind = IimMerge::Kind;
  std::vector<ImageResource> resources;
  std::vector<IimDataset> old;
  if (existing) {
    auto parsed = parse_photoshop_irb(*existing);
    if (!parsed) return Error{parsed.error()};
    resources = std::move(*parsed);
    // The first IPTC resource is the one read, and the find_if below replaces the same one.
    for (const auto& r : resources) {
      if (r.id != kIptcResourceId) continue;
      auto d = parse_iim_datasets(as_text(r.data));
      if (!d) return Error{d.error()};
      old = std::move(*d);
      break;
    }
  }
  bool declared = false;
  for (const auto& d : old) {
    if (d.record != 1 || d.dataset != 90) continue;
    declared = true;
    // New datasets are written next to the kept ones under one charset mark, so old data declared
    // differently cannot stay as it is.
    if (as_text(d.data) != kIimUtf8) return Error{"iim-charset"};
  }
  if (!declared) {
    // Without a declaration, plain ASCII reads the same in UTF-8 and can be marked as such. A byte
    // of 0x80 or more is in an unknown encoding, so the merge stops.
    for (const auto& d : old)
      if (d.record == 2 &&
          std::any_of(d.data.begin(), d.data.end(), [](unsigned char c) { return c >= 0x80; }))
        return Error{"iim-charset"};
  }

  std::vector<std::uint8_t> touched;
  // Blank fields count as touched too; that is how they remove a dataset without adding a new one.
  for (const auto& f : fields)
    if (const IimTwin* twin = iim_twin(f.tag)) touched.push_back(twin->dataset);
  if (touched.empty()) return IimMerge{};

  // The old datasets go through the same writer as the new list, so the later comparison sees
  // differences in content and not in encoding.
  const Bytes old_bytes = write_iim_datasets(old);
  std::vector<IimDataset> list;
  for (const auto& d : old) {
    // Untouched datasets of any record are kept. The charset mark is dropped here because exactly
    // one is added again below.
    bool is_touched =
        d.record == 2 && std::find(touched.begin(), touched.end(), d.dataset) != touched.end();
    bool is_charset = d.record == 1 && d.dataset == 90;
    if (!is_touched && !is_charset) list.push_back(d);
  }
  for (auto& d : iim_field_datasets(fields))
    list.push_back(std::move(d));
  list.push_back({1, 90, Bytes(kIimUtf8.begin(), kIimUtf8.end())});
  if (std::none_of(list.begin(), list.end(),
                   [](const IimDataset& d) { return d.record == 2 && d.dataset == 0; }))
    list.push_back({2, 0, {0x00, 0x04}});
  sort_iim_datasets(list);

  // Dataset 2:0 is added above in any case, so it does not count as content; otherwise removing
  // the last field would leave an empty block.
  const bool has_content = std::any_of(list.begin(), list.end(), [](const IimDataset& d) {
    return d.record == 2 && d.dataset != 0;
  });
  if (has_content) {
    Bytes bytes = write_iim_datasets(list);
    const bool changed = !(existing && bytes == old_bytes);
    // The digest is taken over the exact bytes to be stored, and before they are moved into the
    // resource.
    Bytes digest = md5_digest(as_text(bytes));
    auto iptc = std::find_if(resources.begin(), resources.end(),
                             [](const ImageResource& r) { return r.id == kIptcResourceId; });
    if (iptc == resources.end()) {
      iptc = resources.insert(resources.begin(), ImageResource{kIptcResourceId, {}, {}});
    }
    iptc->data = std::move(bytes);
    auto dig = std::find_if(resources.begin(), resources.end(),
                            [](const ImageResource& r) { return r.id == kIptcDigestResourceId; });
    if (dig == resources.end()) {
      // The insertion invalidates iptc and dig, and neither is used afterwards. A missing digest
      // leads to a new payload even if the datasets are the same.
      resources.insert(iptc + 1, ImageResource{kIptcDigestResourceId, {}, std::move(digest)});
    } else if (dig->data != digest) {
      dig->data = std::move(digest);
    } else if (!changed) {
      return IimMerge{};
    }
    return IimMerge{Kind::NewPayload, write_photoshop_irb(resources)};
  }
  // Nothing of record 2 is left: the IPTC resources go (other records with them).
  // Where there were none to remove, nothing changes.
  auto before = resources.size();
  std::erase_if(resources, [](const ImageResource& r) {
    return r.id == kIptcResourceId || r.id == kIptcDigestResourceId;
  });
  if (!existing || resources.size() == before) return IimMerge{};
  // With no other resource left, the whole segment can go; otherwise the remaining ones are
  // written back.
  if (resources.empty()) return IimMerge{Kind::RemoveApp13, {}};
  return IimMerge{Kind::NewPayload, write_photoshop_irb(resources)};
}

Bytes xmp_app1_payload(std::string_view packet, std::size_t padding) {
  Bytes out(kXmpSignature.begin(), kXmpSignature.end());
  std::string padded = set_packet_padding(packet, padding);
  out.insert(out.end(), padded.begin(), padded.end());
  return out;
}

// The length field has 16 bits and counts its own two bytes, so a payload may have at most 65535 -
// 2 = 65533. A payload of 1000 gives 1002, written as 0x03 0xEA.
Expected<Bytes> make_jpeg_segment(std::uint8_t marker, const Bytes& payload) {
  if (payload.size() > 65533) return Error{"packet-too-big"};
  Bytes out;
  out.reserve(payload.size() + 4);
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                         static_cast<std::uint8_t>((payload.size() + 2) & 0xFF)});
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

namespace {

JpegMergeOutcome failed(std::string code) {
  JpegMergeOutcome o;
  o.kind = JpegMergeOutcome::Kind::Failed;
  o.error = std::move(code);
  return o;
}

// Data that cannot be parsed counts as holding a date, so no other date is carried in on top of
// it; merge_iim_into_app13 then reports the error itself.
bool holds_iim_date(std::string_view app13) {
  auto res = parse_photoshop_irb(app13);
  if (!res) return true;
  for (const auto& r : *res) {
    if (r.id != kIptcResourceId) continue;
    auto d = parse_iim_datasets(as_text(r.data));
    if (!d) return true;
    return std::any_of(d->begin(), d->end(),
                       [](const IimDataset& x) { return x.record == 2 && x.dataset == 55; });
  }
  return false;
}

bool is_extended_xmp_segment(const JpegSegment& s) {
  return s.marker == 0xE1 && s.payload.size() > 33 && s.payload.starts_with(kExtendedXmpSignature);
}

} // namespace

// Entry point for a whole image. Nothing is written to b: the result is either a patch for a byte
// range of unchanged length, a complete new file, no change or an error code.
JpegMergeOutcome merge_fields_into_jpeg(std::string_view b, const std::vector<WriteField>& input) {
  using Kind = JpegMergeOutcome::Kind;
  if (input.empty()) return {};
  if (b.size() < 4 || static_cast<std::uint8_t>(b[0]) != 0xFF ||
      static_cast<std::uint8_t>(b[1]) != 0xD8)
    return failed("not-jpeg");
  const JpegWalk walk = walk_jpeg_segments(b);
  const JpegSegment* xmp = nullptr;
  const JpegSegment* app13 = nullptr;
  // Starts right after the two-byte start marker and moves past each APP0 and each non-XMP APP1.
  // With APP0 ending at 20 and Exif at 500, new segments go in at 500, behind both.
  std::size_t insert_at = 2;
  for (const auto& s : walk.segments) {
    if (is_photoshop_segment(s)) {
      if (app13) return failed("multiple-app13");
      app13 = &s;
    } else if (is_xmp_segment(s)) {
      if (xmp) return failed("multiple-xmp");
      xmp = &s;
    } else if (is_extended_xmp_segment(s)) {
      return failed("extended-xmp");
    } else if (s.marker == 0xE0 || (s.marker == 0xE1 && !xmp)) {
      insert_at = s.end;
    }
  }
  // Checked after the loop, so a duplicate among the segments already read is reported ahead of a
  // broken walk.
  if (walk.failed) return failed("walk-error");

  std::string_view old_packet;
  if (xmp) {
    old_packet = xmp->payload.substr(kXmpSignature.size());
    if (!is_valid_utf8(old_packet)) return failed("xmp-not-utf8");
  }
  std::optional<std::string_view> old_app13;
  if (app13) old_app13 = app13->payload;

  std::vector<WriteField> fields = input;
  // A date is carried over only if neither the packet nor the IIM data has one, so an existing
  // date is not overruled by a field the caller did not pass.
  bool date_held = old_packet.find(":DateCreated") != std::string_view::npos ||
                   (old_app13 && holds_iim_date(*old_app13));
  if (!date_held) {
    if (auto carried = carry_date_created(b, fields)) fields.push_back(std::move(*carried));
  }

  Expected<std::optional<std::string>> packet =
      xmp ? merge_xmp_packet(old_packet, fields) : new_xmp_packet(fields);
  if (!packet) return failed(packet.error());
  auto iim = merge_iim_into_app13(old_app13, fields);
  if (!iim) return failed(iim.error());
  const bool iim_unchanged = iim->kind == IimMerge::Kind::Unchanged;
  if (!*packet && iim_unchanged) return {};

  // What the result must hold as APP13: the new payload, the old one unchanged, or none if it was
  // removed or never there.
  std::optional<Bytes> app13_payload;
  if (iim->kind == IimMerge::Kind::NewPayload)
    app13_payload = iim->payload;
  else if (iim_unchanged && old_app13)
    app13_payload = Bytes(old_app13->begin(), old_app13->end());
  // If only the IIM data changed, the old packet is still needed, without its padding, because its
  // segment may be resized below.
  std::optional<std::string> xmp_text;
  if (*packet)
    xmp_text = **packet;
  else if (xmp)
    xmp_text = strip_packet_padding(old_packet);

  if (xmp) {
    std::size_t region_begin = xmp->start, region_end = xmp->end;
    bool app13_inside = false;
    bool in_place = true;
    if (app13) {
      // One patch covers one range, so both segments can be replaced together only if they touch.
      // If they do not, a changed APP13 forces a rewrite, while an unchanged one is left where it
      // is.
      bool adjacent = app13->end == xmp->start || xmp->end == app13->start;
      if (adjacent) {
        region_begin = std::min(xmp->start, app13->start);
        region_end = std::max(xmp->end, app13->end);
        app13_inside = app13_payload.has_value();
      } else if (!iim_unchanged) {
        in_place = false;
      }
    } else {
      // A new APP13 has to be paid for with the padding of the old XMP segment.
      app13_inside = iim->kind == IimMerge::Kind::NewPayload;
    }
    if (in_place) {
      Bytes app13_segment;
      if (app13_inside) {
        auto seg = make_jpeg_segment(0xED, *app13_payload);
        if (!seg) return failed(seg.error());
        app13_segment = std::move(*seg);
      }
      const std::size_t region = region_end - region_begin;
      // The smallest XMP segment that can hold the packet: signature, text and four bytes of
      // marker and length.
      const std::size_t x = kXmpSignature.size() + xmp_text->size() + 4;
      const std::size_t a = app13_segment.size();
      // Whatever is left over becomes padding. With a region of 5000, x = 3000 and a = 500,
      // padding is 1500 and the XMP segment 4500. The bound 65537 is the two marker bytes plus the
      // largest length, 65535.
      if (region >= x + a && region - a <= 65537) {
        auto seg = make_jpeg_segment(0xE1, xmp_app1_payload(*xmp_text, region - x - a));
        // A packet without a trailer takes no padding; then it cannot fill the region.
        if (seg && seg->size() == region - a) {
          MetadataPatch patch{region_begin, std::move(*seg)};
          patch.bytes.insert(patch.bytes.end(), app13_segment.begin(), app13_segment.end());
          JpegMergeOutcome o;
          o.kind = Kind::InPlace;
          o.patches.push_back(std::move(patch));
          return o;
        }
      }
    }
  }

  Bytes fresh;
  if (xmp_text) {
    // No usable space was found in place, so the file is rebuilt. The new padding gives a later
    // merge room to strip and fill again.
    auto seg = make_jpeg_segment(0xE1, xmp_app1_payload(*xmp_text, 4096));
    if (!seg) return failed(seg.error());
    fresh = std::move(*seg);
  }
  if (app13_payload) {
    auto seg = make_jpeg_segment(0xED, *app13_payload);
    if (!seg) return failed(seg.error());
    fresh.insert(fresh.end(), seg->begin(), seg->end());
  }
  JpegMergeOutcome o;
  o.kind = Kind::Rewrite;
  Bytes& out = o.bytes;
  out.reserve(b.size() + 5120);
  out.insert(out.end(), b.begin(), b.begin() + 2);
  bool written = false;
  // Writes the new XMP and APP13 side by side, which lets the next merge treat them as one region.
  auto put_fresh = [&] {
    out.insert(out.end(), fresh.begin(), fresh.end());
    written = true;
  };
  for (const auto& s : walk.segments) {
    // Without an old packet the new segments go in at insert_at. With one, they take its place
    // further down.
    if (!xmp && !written && s.start == insert_at) put_fresh();
    // Segments are recognized by address, so the loop has to run by reference. The old APP13 is
    // dropped here, as fresh holds what should remain of it.
    if (&s == app13) continue;
    if (&s == xmp) {
      put_fresh();
      continue;
    }
    out.insert(out.end(), b.begin() + s.start, b.begin() + s.end);
  }
  // Reached if insert_at lies behind the last segment, or if there were no segments at all.
  if (!written) put_fresh();
  // From the first marker the walk does not handle, the image data is copied byte for byte.
  out.insert(out.end(), b.begin() + walk.end, b.end());
  return o;
}

} // namespace vyn
