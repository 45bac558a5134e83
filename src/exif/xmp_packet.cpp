/*
 * Streams a packet through expat and gathers the wanted properties, giving up on the whole packet
 * at the first shape it does not expect. start and end keep a stack of the open elements and,
 * inside a wanted property, tell the container from an item by depth, while character data
 * collects in one text buffer. The callbacks have no result to return, so failure is a flag: once
 * it is set, start and end do nothing more and the caller gets none.
 */
#include "exif/xmp_packet.hpp"

#include <expat.h>

#include <memory>

namespace lumora::exif {
namespace {

constexpr char kSep = '|';
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";

// Expat joins namespace and local name with the separator given to XML_ParserCreateNS, so the keys
// compared with its names must be built with the same one.
std::string qualified(std::string_view ns, std::string_view name) {
  std::string out(ns);
  out += kSep;
  out += name;
  return out;
}

// Tabs and line breaks are below 0x20 too, so a wanted text of several lines makes the packet read
// as none.
bool plain_value(std::string_view v) {
  if (v.empty()) return false;
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

struct Reader {
  Reader(const std::vector<XmpProperty>& w, std::string_view p) : wanted(w), packet(p) {}

  const std::vector<XmpProperty>& wanted;
  std::string_view packet;
  std::vector<std::string> keys; // qualified names of wanted
  std::map<std::size_t, std::vector<std::string>> found;
  bool failed = false;

  // Where the parser stands: 0 outside, 1 in rdf:RDF, 2 in rdf:Description,
  // 3 in a property, 4 in its container, 5 in an item.
  std::vector<std::string> stack;
  std::optional<std::size_t> property; // the wanted property open, if any
  // Index of the open property in the stack. Under x:xmpmeta, rdf:RDF and rdf:Description it is 3;
  // a container at 4 is then level 1 and an item at 5 is level 2.
  int property_depth = 0;
  bool container_seen = false, item_is_default = false, default_seen = false;
  std::string text;

  std::optional<std::size_t> wanted_index(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return i;
    return std::nullopt;
  }

  void fail() { failed = true; }

  // An attribute value as the parser gave it must stand in the packet as
  // written, else its white space or references were normalised.
  bool written_as_is(std::string_view value) const {
    // An ampersand written as a reference arrives as a bare character, and the quoted needle made
    // from it does not match the reference in the packet. White space between the equals sign and
    // the quote does not match either.
    for (char quote : {'"', '\''}) {
      std::string needle = "=";
      needle += quote;
      needle += value;
      needle += quote;
      if (packet.find(needle) != std::string_view::npos) return true;
    }
    return false;
  }

  void start(std::string_view element, const XML_Char** attrs) {
    if (failed) return;
    const std::size_t depth = stack.size();
    stack.emplace_back(element);
    if (!property) {
      if (element == qualified(kRdf, "RDF")) {
        // The stack holds the role instead of the qualified name from here on, and the children
        // test it as their parent.
        stack.back() = "RDF";
        return;
      }
      if (depth == 0) return; // x:xmpmeta or a wrapper
    }
    const std::string& parent = stack[depth - 1];
    if (!property && parent == "RDF") {
      if (element != qualified(kRdf, "Description")) return;
      stack.back() = "Description";
      for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
        const auto key = std::string_view(a[0]);
        // Attributes of these two namespaces, such as rdf:about, belong to the syntax and are not
        // properties of the photo.
        if (key.starts_with(kRdf) || key.starts_with(kXml)) continue;
        const auto at = wanted_index(key);
        if (!at) continue;
        const std::string_view value(a[1]);
        if (wanted[*at].kind != XmpKind::Simple || found.contains(*at) || !plain_value(value) ||
            !written_as_is(value))
          return fail();
        found[*at] = {std::string(value)};
      }
      return;
    }
    if (!property && parent == "Description") {
      stack.back() = "Property";
      const auto at = wanted_index(element);
      if (!at) return;
      // found spans all descriptions of the packet, so a property given as an attribute in one and
      // as an element in another is caught here. Namespace declarations do not show up in attrs,
      // as the parser handles them itself; what is left are qualifiers.
      if (found.contains(*at) || attrs[0] != nullptr) return fail();
      property = at;
      property_depth = static_cast<int>(depth);
      // The empty entry marks the property as seen before its text has arrived.
      found[*at] = {};
      container_seen = default_seen = false;
      text.clear();
      return;
    }
    if (!property) return; // inside a property nobody asked for
    const int level = static_cast<int>(depth) - property_depth;
    const XmpKind kind = wanted[*property].kind;
    if (level == 1) {
      const bool bag = element == qualified(kRdf, "Bag");
      const bool alt = element == qualified(kRdf, "Alt");
      if (container_seen || attrs[0] != nullptr || (kind == XmpKind::Bag && !bag) ||
          (kind == XmpKind::LangAlt && !alt) || kind == XmpKind::Simple || !only_white(text))
        return fail();
      container_seen = true;
      text.clear();
      return;
    }
    if (level == 2 && element == qualified(kRdf, "li") && only_white(text)) {
      item_is_default = false;
      for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
        if (kind == XmpKind::LangAlt && std::string_view(a[0]) == qualified(kXml, "lang"))
          item_is_default = std::string_view(a[1]) == "x-default";
        else
          return fail();
      }
      text.clear();
      return;
    }
    fail(); // structures, qualifiers and anything deeper
  }

  static bool only_white(std::string_view s) {
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
  }

  void end() {
    if (failed || stack.empty()) return;
    // The index the element had in start, so both handlers work out the same level for it.
    const std::size_t depth = stack.size() - 1;
    stack.pop_back();
    if (!property) return;
    const int level = static_cast<int>(depth) - property_depth;
    const XmpKind kind = wanted[*property].kind;
    if (level == 2) { // an item
      // Items in other languages must pass this too, though their text is then dropped.
      if (!plain_value(text)) return fail();
      if (kind == XmpKind::Bag) {
        found[*property].push_back(text);
      } else if (item_is_default) {
        if (default_seen) return fail();
        default_seen = true;
        found[*property] = {text};
      }
      text.clear();
    } else if (level == 1) { // the container
      if (!only_white(text)) return fail();
      text.clear();
    } else if (level == 0) { // the property
      // A property that ends without a text, an item or an "x-default" fails the packet, so on
      // success no entry in found is an empty list.
      if (kind == XmpKind::Simple) {
        if (!plain_value(text)) return fail();
        found[*property] = {text};
      } else if (!container_seen || !only_white(text) ||
                 (kind == XmpKind::Bag && found[*property].empty()) ||
                 (kind == XmpKind::LangAlt && !default_seen)) {
        return fail();
      }
      property.reset();
      text.clear();
    }
  }
};

} // namespace

std::optional<std::map<std::size_t, std::vector<std::string>>>
read_xmp_properties(std::string_view packet, const std::vector<XmpProperty>& wanted) {
  Reader reader(wanted, packet);
  for (const XmpProperty& p : wanted)
    reader.keys.push_back(qualified(p.ns, p.name));
  const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS("UTF-8", kSep), XML_ParserFree);
  if (!parser) return std::nullopt;
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Reader*>(data)->start(name, attrs);
      },
      [](void* data, const XML_Char*) { static_cast<Reader*>(data)->end(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
    auto* r = static_cast<Reader*>(data);
    // Expat may hand over one text in several pieces, so they are appended; text outside a wanted
    // property is ignored.
    if (r->property) r->text.append(s, static_cast<std::size_t>(len));
  });
  // A document type could declare entities that ExifTool would not expand.
  XML_SetStartDoctypeDeclHandler(parser.get(),
                                 [](void* data, const XML_Char*, const XML_Char*,
                                    const XML_Char*, int) { static_cast<Reader*>(data)->fail(); });
  // XML_Parse takes the length as an int; 64 MiB is 67108864 and fits.
  if (packet.size() > 64u << 20) return std::nullopt;
  // XML_TRUE marks this as the last piece of input, so a packet that is cut short is an error
  // rather than a pause.
  if (XML_Parse(parser.get(), packet.data(), static_cast<int>(packet.size()), XML_TRUE) !=
          XML_STATUS_OK ||
      reader.failed)
    return std::nullopt;
  return std::move(reader.found);
}

} // namespace lumora::exif
