/*
 * Maps tag names to the places they are stored and converts field values to the text each format
 * holds. Three constant tables share the tag string as key: kTags gives the XMP property, kContact
 * a contact field, kIim the IPTC-IIM dataset. The contact tags have no row in kTags, so
 * xmp_tag_mapping returns null for them, while each tag in kIim also has a row in kTags. The list
 * functions return views into their argument, so the caller must keep that text alive while it
 * uses the items.
 */
#include "vyn/tag_table.hpp"

#include <algorithm>
#include <array>

#include "vyn/text.hpp"

namespace vyn {
namespace {

constexpr std::string_view kDc = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr std::string_view kIptcExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";
constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
constexpr std::string_view kXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
constexpr std::string_view kPhotoMech = "http://ns.camerabits.com/photomechanic/1.0/";
constexpr std::string_view kPlus = "http://ns.useplus.org/ldf/xmp/1.0/";
constexpr std::string_view kGetty = "http://xmp.gettyimages.com/gift/1.0/";

using K = XmpValueKind;

struct TagRow {
  std::string_view tag;
  XmpTagMapping mapping;
};

constexpr TagRow T(std::string_view tag, std::string_view prefix, std::string_view uri,
                   std::string_view property, K kind) {
  return {tag, {prefix, uri, property, kind}};
}

// The group in the tag and the prefix written to XMP can differ, as in XMP-photomech:Tagged, which
// is written with the prefix photomechanic. The array length is deduced from the rows.
constexpr std::array kTags = {
    T("XMP-dc:Title", "dc", kDc, "title", K::LangAlt),
    T("XMP-dc:Rights", "dc", kDc, "rights", K::LangAlt),
    T("XMP-dc:Description", "dc", kDc, "description", K::LangAlt),
    T("XMP-dc:Subject", "dc", kDc, "subject", K::Bag),
    T("XMP-dc:Creator", "dc", kDc, "creator", K::Seq),
    T("XMP-photoshop:City", "photoshop", kPhotoshop, "City", K::Text),
    T("XMP-photoshop:State", "photoshop", kPhotoshop, "State", K::Text),
    T("XMP-photoshop:Country", "photoshop", kPhotoshop, "Country", K::Text),
    T("XMP-photoshop:Credit", "photoshop", kPhotoshop, "Credit", K::Text),
    T("XMP-photoshop:Source", "photoshop", kPhotoshop, "Source", K::Text),
    T("XMP-photoshop:Urgency", "photoshop", kPhotoshop, "Urgency", K::Text),
    T("XMP-photoshop:Headline", "photoshop", kPhotoshop, "Headline", K::Text),
    T("XMP-photoshop:Category", "photoshop", kPhotoshop, "Category", K::Text),
    T("XMP-photoshop:Instructions", "photoshop", kPhotoshop, "Instructions", K::Text),
    T("XMP-photoshop:CaptionWriter", "photoshop", kPhotoshop, "CaptionWriter", K::Text),
    T("XMP-photoshop:AuthorsPosition", "photoshop", kPhotoshop, "AuthorsPosition", K::Text),
    T("XMP-photoshop:TransmissionReference", "photoshop", kPhotoshop, "TransmissionReference",
      K::Text),
    T("XMP-photoshop:SupplementalCategories", "photoshop", kPhotoshop, "SupplementalCategories",
      K::Bag),
    T("XMP-photoshop:DateCreated", "photoshop", kPhotoshop, "DateCreated", K::Date),
    T("XMP-iptcCore:Location", "Iptc4xmpCore", kIptcCoreNamespaceUri, "Location", K::Text),
    T("XMP-iptcCore:CountryCode", "Iptc4xmpCore", kIptcCoreNamespaceUri, "CountryCode", K::Text),
    T("XMP-iptcCore:IntellectualGenre", "Iptc4xmpCore", kIptcCoreNamespaceUri, "IntellectualGenre",
      K::Text),
    T("XMP-iptcCore:Scene", "Iptc4xmpCore", kIptcCoreNamespaceUri, "Scene", K::Bag),
    T("XMP-iptcCore:SubjectCode", "Iptc4xmpCore", kIptcCoreNamespaceUri, "SubjectCode", K::Bag),
    T("XMP-iptcCore:AltTextAccessibility", "Iptc4xmpCore", kIptcCoreNamespaceUri,
      "AltTextAccessibility", K::LangAlt),
    T("XMP-iptcCore:ExtDescrAccessibility", "Iptc4xmpCore", kIptcCoreNamespaceUri,
      "ExtDescrAccessibility", K::LangAlt),
    T("XMP-iptcExt:Event", "Iptc4xmpExt", kIptcExt, "Event", K::LangAlt),
    T("XMP-iptcExt:PersonInImage", "Iptc4xmpExt", kIptcExt, "PersonInImage", K::Bag),
    T("XMP-iptcExt:ModelAge", "Iptc4xmpExt", kIptcExt, "ModelAge", K::Bag),
    T("XMP-iptcExt:AddlModelInfo", "Iptc4xmpExt", kIptcExt, "AddlModelInfo", K::Text),
    T("XMP-xmp:CreateDate", "xmp", kXmp, "CreateDate", K::Date),
    T("XMP-xmpRights:UsageTerms", "xmpRights", kXmpRights, "UsageTerms", K::LangAlt),
    T("XMP-xmpRights:WebStatement", "xmpRights", kXmpRights, "WebStatement", K::Text),
    T("XMP-xmpRights:Marked", "xmpRights", kXmpRights, "Marked", K::Boolean),
    T("XMP-xmpMM:PreservedFileName", "xmpMM", kXmpMM, "PreservedFileName", K::Text),
    T("XMP-photomech:EditStatus", "photomechanic", kPhotoMech, "EditStatus", K::Text),
    T("XMP-photomech:Tagged", "photomechanic", kPhotoMech, "Tagged", K::Boolean),
    T("XMP-plus:ModelReleaseID", "plus", kPlus, "ModelReleaseID", K::Bag),
    T("XMP-plus:PropertyReleaseID", "plus", kPlus, "PropertyReleaseID", K::Bag),
    T("XMP-plus:ModelReleaseStatus", "plus", kPlus, "ModelReleaseStatus", K::Text),
    T("XMP-plus:PropertyReleaseStatus", "plus", kPlus, "PropertyReleaseStatus", K::Text),
    T("XMP-plus:MinorModelAgeDisclosure", "plus", kPlus, "MinorModelAgeDisclosure", K::Text),
    T("XMP-plus:ImageSupplierImageID", "plus", kPlus, "ImageSupplierImageID", K::Text),
    T("XMP-getty:Personality", "GettyImagesGIFT", kGetty, "Personality", K::Bag),
    T("XMP-getty:RoutingDestinations", "GettyImagesGIFT", kGetty, "RoutingDestinations", K::Bag),
    T("XMP-getty:CallForImage", "GettyImagesGIFT", kGetty, "CallForImage", K::Text),
    T("XMP-getty:ExclusiveCoverage", "GettyImagesGIFT", kGetty, "ExclusiveCoverage", K::Text),
    T("XMP-Lumora:CardFolder", kLumoraPrefix, kLumoraNamespaceUri, "CardFolder", K::Text),
};
// Since the length is deduced, adding or removing a row must go with a change to this number.
static_assert(kTags.size() == 48);

struct ContactRow {
  std::string_view tag, field;
};
// The length is fixed here, so a row too many does not compile, but a row too few would leave an
// empty entry that matches an empty tag.
constexpr std::array<ContactRow, 8> kContact = {{
    {"XMP-iptcCore:CreatorAddress", "CiAdrExtadr"},
    {"XMP-iptcCore:CreatorCity", "CiAdrCity"},
    {"XMP-iptcCore:CreatorRegion", "CiAdrRegion"},
    {"XMP-iptcCore:CreatorPostalCode", "CiAdrPcode"},
    {"XMP-iptcCore:CreatorCountry", "CiAdrCtry"},
    {"XMP-iptcCore:CreatorWorkTelephone", "CiTelWork"},
    {"XMP-iptcCore:CreatorWorkEmail", "CiEmailWork"},
    {"XMP-iptcCore:CreatorWorkURL", "CiUrlWork"},
}};

struct IimRow {
  std::string_view tag;
  IimTwin twin;
};
// Each twin reads as dataset number, byte limit, repeatable: a title goes to dataset 5 with at
// most 64 bytes. The repeatable rows are the ones whose kind in kTags is Bag or Seq, so keep the
// two tables in step. The limit of 8 for DateCreated fits the YYYYMMDD text from
// iim_date_from_xmp.
constexpr std::array<IimRow, 21> kIim = {{
    {"XMP-dc:Title", {5, 64, false}},
    {"XMP-photoshop:Urgency", {10, 1, false}},
    {"XMP-photoshop:Category", {15, 3, false}},
    {"XMP-photoshop:SupplementalCategories", {20, 32, true}},
    {"XMP-dc:Subject", {25, 64, true}},
    {"XMP-photoshop:Instructions", {40, 256, false}},
    {"XMP-photoshop:DateCreated", {55, 8, false}},
    {"XMP-dc:Creator", {80, 32, true}},
    {"XMP-photoshop:AuthorsPosition", {85, 32, false}},
    {"XMP-photoshop:City", {90, 32, false}},
    {"XMP-iptcCore:Location", {92, 32, false}},
    {"XMP-photoshop:State", {95, 32, false}},
    {"XMP-iptcCore:CountryCode", {100, 3, false}},
    {"XMP-photoshop:Country", {101, 64, false}},
    {"XMP-photoshop:TransmissionReference", {103, 32, false}},
    {"XMP-photoshop:Headline", {105, 256, false}},
    {"XMP-photoshop:Credit", {110, 32, false}},
    {"XMP-photoshop:Source", {115, 32, false}},
    {"XMP-dc:Rights", {116, 128, false}},
    {"XMP-dc:Description", {120, 2000, false}},
    {"XMP-photoshop:CaptionWriter", {122, 32, false}},
}};

// Compares with the ASCII digits directly, so bytes of multi-byte characters give false;
// std::isdigit is undefined for negative char values.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const XmpTagMapping* xmp_tag_mapping(std::string_view tag) {
  for (const auto& row : kTags)
    if (row.tag == tag) return &row.mapping;
  return nullptr;
}

std::optional<std::string_view> contact_info_field(std::string_view tag) {
  for (const auto& row : kContact)
    if (row.tag == tag) return row.field;
  return std::nullopt;
}

const IimTwin* iim_twin(std::string_view tag) {
  for (const auto& row : kIim)
    if (row.tag == tag) return &row.twin;
  return nullptr;
}

// The sorted list is built on the first call and shared by later ones. It has to be sorted here
// because kContact keeps another order, with CiAdrExtadr ahead of CiAdrCity.
const std::vector<std::string_view>& contact_info_field_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& row : kContact)
      v.push_back(row.field);
    std::sort(v.begin(), v.end());
    return v;
  }();
  return names;
}

// Works byte by byte in one pass, so UTF-8 text comes through intact. Escape a value only once: a
// second pass turns "&amp;" into "&amp;amp;". The apostrophe is left alone, so an attribute
// holding the result must use double quotes.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    default: out += c;
    }
  }
  return out;
}

// Trims and lowercases a copy, so " YES " gives "True"; anything unrecognised, blank text
// included, gives "False". The result views a literal and does not depend on that copy.
std::string_view xmp_bool_text(std::string_view value) {
  std::string v(trim_unicode_white_space(value));
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return (v == "1" || v == "true" || v == "yes") ? "True" : "False";
}

// Turns the colon-separated EXIF date form into the dashed XMP form. Text in any other form, such
// as "2024-03-05", comes back trimmed but otherwise unchanged.
std::string xmp_date_text(std::string_view value) {
  std::string_view v = trim_unicode_white_space(value);
  // The digit and separator tests below index up to v[9], so shorter text must leave here.
  if (v.size() < 10) return std::string(v);
  auto d = [&](std::size_t i) { return is_digit(v[i]); };
  bool exif_form =
      d(0) && d(1) && d(2) && d(3) && v[4] == ':' && d(5) && d(6) && v[7] == ':' && d(8) && d(9);
  if (!exif_form) return std::string(v);
  std::string date = std::string(v.substr(0, 4)) + "-" + std::string(v.substr(5, 2)) + "-" +
                     std::string(v.substr(8, 2));
  if (v.size() == 10) return date;
  // "2024:03:05 14:30:00" becomes "2024-03-05T14:30:00", and whatever follows the seconds, such as
  // a fraction or zone, is kept. A time without seconds fails the length test, and the whole value
  // is then returned with its colons.
  if (v.size() >= 19 && v[10] == ' ' && d(11) && d(12) && v[13] == ':' && d(14) && d(15) &&
      v[16] == ':' && d(17) && d(18))
    return date + "T" + std::string(v.substr(11));
  return std::string(v);
}

// Only DateCreated is converted; values of other tags pass through untrimmed. Both "2024:03:05
// 14:30:00" and "2024-03-05" give "20240305", as the time is dropped. A value that does not start
// with a full date gives an empty string.
std::string iim_date_from_xmp(std::string_view tag, std::string_view value) {
  if (tag != "XMP-photoshop:DateCreated") return std::string(value);
  std::string_view v = trim_unicode_white_space(value);
  if (v.size() < 10) return {};
  auto d = [&](std::size_t i) { return is_digit(v[i]); };
  auto sep = [&](std::size_t i) { return v[i] == ':' || v[i] == '-'; };
  if (!(d(0) && d(1) && d(2) && d(3) && sep(4) && d(5) && d(6) && sep(7) && d(8) && d(9)))
    return {};
  // An eleventh digit means the day field runs on, as in "2024-03-051", so the text is not taken
  // as a date.
  if (v.size() > 10 && is_digit(v[10])) return {};
  return std::string(v.substr(0, 4)) + std::string(v.substr(5, 2)) + std::string(v.substr(8, 2));
}

// With the list flag, "a, , b" gives "a" and "b", and an empty value gives no items. Without it,
// an empty value still gives one empty item.
std::vector<std::string_view> split_list_value(std::string_view value, bool list) {
  if (!list) return {value};
  std::vector<std::string_view> items;
  for (;;) {
    std::size_t at = value.find(", ");
    // On the last round at is npos, and substr then takes all the remaining text.
    std::string_view piece = value.substr(0, at);
    if (!piece.empty()) items.push_back(piece);
    if (at == std::string_view::npos) break;
    value.remove_prefix(at + 2);
  }
  return items;
}

// Separate items take precedence, so an item may itself contain ", " without being split. If they
// are all empty the result is empty; the field's value is not used instead.
std::vector<std::string_view> field_list_items(const WriteField& field, bool list) {
  if (!list || field.items.empty()) return split_list_value(field.value, list);
  std::vector<std::string_view> items;
  for (const std::string& item : field.items)
    if (!item.empty()) items.emplace_back(item);
  return items;
}

// Boolean text needs no escaping because it is one of two fixed words. A date does, because
// unrecognised text passes through xmp_date_text and may hold markup characters.
std::string xmp_scalar_text(XmpValueKind kind, std::string_view value) {
  switch (kind) {
  case XmpValueKind::Boolean: return std::string(xmp_bool_text(value));
  case XmpValueKind::Date: return xml_escape(xmp_date_text(value));
  default: return xml_escape(value);
  }
}

bool is_blank(std::string_view value) { return trim_unicode_white_space(value).empty(); }

} // namespace vyn
