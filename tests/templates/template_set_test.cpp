/*
 * Pins the JSON reader and writer for template sets, together with the lookup functions for field
 * targets. Most inputs pass through read_back, which turns a parse into either rewritten compact
 * JSON or an error string, so accepted and refused texts share one table. Error wording and
 * position are compared exactly, which makes both part of the contract. Further tests damage the
 * built-in text byte by byte, tie that text to the built-in set in both directions, and check each
 * target's name, tag and list flag.
 */
#include "templates/template_set.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lumora::templates {
namespace {

// Adjacent raw literals join with nothing between them, so this is one line of JSON. The writer's
// output is compared with it byte for byte: key order, the space in the joiner and the disabled
// third field all count.
constexpr std::string_view kBuiltinText =
    R"({"version":1,"joiner":"; ","fields":[{"target":"UserComment","template":"{event_id}","enabled":true},)"
    R"({"target":"Keywords","template":"{person_name}, {team}, {organization}","enabled":true},)"
    R"({"target":"Caption-Abstract","template":"{person_name} - {team} - {shoot_date}","enabled":false},)"
    R"({"target":"PersonInImage","template":"{person_name}","enabled":true}]})";

// Carries no position, because parse_field_target raises it bare. When the same name fails inside
// a whole set, the reader's message also ends with a line and column, which the table appends.
constexpr std::string_view kUnknownVariant =
    "unknown variant `keywords`, expected one of `UserComment`, `Keywords`, `Caption-Abstract`, "
    "`PersonInImage`";

// What the reader makes of a text: the set written back compactly, or the error.
std::string read_back(std::string_view text) {
  try {
    // Rewriting puts accepted spellings into one form: array or object, keys in any order and
    // extra white space all come out as the same compact text.
    return write_template_set(parse_template_set(text));
  } catch (const TemplateParseError& e) {
    // Only TemplateParseError becomes text. Another exception type leaves the function and fails
    // the running test, so the reader may not let a different error escape.
    return std::string("error: ") + e.what();
  }
}

struct ReaderCase {
  const char* name;
  // Owns its characters, since several rows build their text at run time by joining strings; a
  // view of such a temporary would dangle.
  std::string text;
  std::string expected; // compact text, or "error: " and the message
};

TEST(TemplateSetReader, Cases) {
  // Serves as input and as expected output, so its first row is a plain round trip and later rows
  // show other spellings reducing to it.
  const std::string one_field =
      R"({"version":1,"joiner":"; ","fields":[{"target":"Keywords","template":"{team}","enabled":true}]})";
  const std::string empty = R"({"version":1,"joiner":"; ","fields":[]})";
  // One hundred thousand arrays inside each other, placed under an unknown key. Skipping an
  // ignored value must cope with this depth too, and the row expects the set to read normally.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Columns count from 1 and name the last character read when the error is found. In
  // {"version":1,"fields":[]} the missing joiner is noticed at the closing brace, column 25; for
  // version 1.5 the number spans columns 12 to 14, giving 14. Trailing text is reported at its
  // first stray character: the empty set is 39 characters long, so a second one starts at column
  // 40.
  const std::vector<ReaderCase> cases = {
      {"object form", one_field, one_field},
      {"keys in any order, unknown keys dropped",
       R"({"fields":[{"enabled":true,"x":{"a":1,"a":2},"template":"{team}","target":"Keywords"}],"comment":"hi","joiner":"; ","version":1})",
       one_field},
      {"set as an array", R"([1, "; ", []])", empty},
      {"field as an array", R"({"version":1,"joiner":"; ","fields":[["Keywords","{team}",true]]})",
       one_field},
      {"target as a single-key map",
       R"({"version":1,"joiner":"; ","fields":[{"target":{"Keywords":null},"template":"{team}","enabled":true}]})",
       one_field},
      {"white space around the value", " \t\r\n" + empty + " \n\t\r ", empty},
      {"same target twice and non-ASCII text",
       R"([0,"–",[["PersonInImage","Équipe",false],["PersonInImage","",true]]])",
       R"({"version":0,"joiner":"–","fields":[{"target":"PersonInImage","template":"Équipe","enabled":false},{"target":"PersonInImage","template":"","enabled":true}]})"},
      {"largest version", R"({"version":4294967295,"joiner":"","fields":[]})",
       R"({"version":4294967295,"joiner":"","fields":[]})"},
      {"deep nesting inside an ignored key",
       R"({"x":)" + deep + R"(,"version":1,"joiner":"; ","fields":[]})", empty},

      {"duplicate field, with its line and column",
       "{\n  \"version\": 1,\n  \"fields\": [],\n  \"joiner\": \"; \",\n  \"fields\": []\n}",
       "error: duplicate field `fields` at line 5 column 10"},
      {"duplicate field inside a field",
       R"({"version":1,"joiner":"; ","fields":[{"target":"Keywords","enabled":true,"template":"","enabled":false}]})",
       "error: duplicate field `enabled` at line 1 column 96"},
      {"missing field", R"({"version":1,"fields":[]})",
       "error: missing field `joiner` at line 1 column 25"},
      {"missing field inside a field",
       R"({"version":1,"joiner":"; ","fields":[{"target":"Keywords","template":""}]})",
       "error: missing field `enabled` at line 1 column 72"},
      {"version -1", R"({"version":-1,"joiner":"; ","fields":[]})",
       "error: invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"version 1.5", R"({"version":1.5,"joiner":"; ","fields":[]})",
       "error: invalid type: floating point `1.5`, expected u32 at line 1 column 14"},
      {"version 1.0", R"({"version":1.0,"joiner":"; ","fields":[]})",
       "error: invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {"version past 32 bits", R"({"version":4294967296,"joiner":"; ","fields":[]})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {"version as text", R"({"version":"1","joiner":"; ","fields":[]})",
       "error: invalid type: string \"1\", expected u32 at line 1 column 14"},
      {"target in lower case", R"({"version":1,"joiner":"; ","fields":[["keywords","",true]]})",
       "error: " + std::string(kUnknownVariant) + " at line 1 column 48"},
      {"target map with a value",
       R"({"version":1,"joiner":"; ","fields":[[{"Keywords":1},"",true]]})",
       "error: invalid type: integer `1`, expected unit at line 1 column 51"},
      {"array of two", R"([1, "; "])",
       "error: invalid length 2, expected struct TemplateSet with 3 elements at line 1 column 9"},
      {"array of four", R"([1, "; ", [], 4])",
       "error: invalid length 4, expected struct TemplateSet with 3 elements at line 1 column 16"},
      {"enabled as a number", R"([1, "; ", [["Keywords", "", 1]]])",
       "error: invalid type: integer `1`, expected a boolean at line 1 column 29"},
      {"not a set", "null",
       "error: invalid type: null, expected struct TemplateSet at line 1 column 4"},
      {"trailing text", empty + " x", "error: trailing characters at line 1 column 41"},
      {"a second value", empty + empty, "error: trailing characters at line 1 column 40"},
      {"byte-order mark", "\xEF\xBB\xBF" + empty, "error: expected value at line 1 column 1"},
      {"empty text", "",
       "error: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"cut short", R"({"version":1)",
       "error: parse error at line 1, column 13: syntax error while parsing object - unexpected "
       "end of input; expected '}'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_back(c.text), c.expected) << c.name;
}

TEST(TemplateSetReader, CorruptTextIsRefusedCleanly) {
  const std::string text(kBuiltinText);
  // The bound stops short of the full length, so each prefix lacks at least the final brace and
  // must throw. Cut 0 is the empty text.
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_THROW(parse_template_set(std::string_view(text).substr(0, cut)), TemplateParseError)
        << "cut at " << cut;
  // Any byte replaced: the set reads or the reader refuses it, nothing else.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bytes cover invalid UTF-8, structural characters, an embedded NUL and a digit. Some
    // results stay valid: a 9 over the version's 1 simply reads as version 9. That is why the
    // outcome itself isn't asserted.
    for (char c : {'\xff', '"', '{', ']', '\0', '9', ','}) {
      std::string bad = text;
      bad[i] = c;
      try {
        parse_template_set(bad);
      } catch (const TemplateParseError&) {
      }
    }
  }
}

TEST(TemplateSetWriter, BuiltinSetWritesTheSeededText) {
  EXPECT_EQ(write_template_set(builtin_template_set()), kBuiltinText);
  // The reverse direction compares sets rather than text, so a value lost equally in writing and
  // in the expected text would still show here.
  EXPECT_EQ(parse_template_set(kBuiltinText), builtin_template_set());
}

TEST(FieldTarget, NamesTagsAndKinds) {
  struct Row {
    std::string_view name;
    FieldTarget target;
    std::string_view tag;
    // True for the two targets whose value is a list, Keywords and PersonInImage.
    bool list;
  };
  const Row rows[] = {
      {"UserComment", FieldTarget::kUserComment, "EXIF:UserComment", false},
      {"Keywords", FieldTarget::kKeywords, "IPTC:Keywords", true},
      {"Caption-Abstract", FieldTarget::kCaptionAbstract, "IPTC:Caption-Abstract", false},
      {"PersonInImage", FieldTarget::kPersonInImage, "XMP-iptcExt:PersonInImage", true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parse_field_target(r.name), r.target);
    EXPECT_EQ(field_target_name(r.target), r.name);
    EXPECT_EQ(field_target_tag(r.target), r.tag);
    EXPECT_EQ(is_list_target(r.target), r.list);
  }
  try {
    parse_field_target("keywords");
    // Without this, a lookup that accepted the name would skip the handler and the test would pass
    // unnoticed.
    ADD_FAILURE() << "lower case accepted";
  } catch (const TemplateParseError& e) {
    // One side is a string_view, so the characters are compared and not the pointers.
    EXPECT_EQ(e.what(), kUnknownVariant);
  }
}

} // namespace
} // namespace lumora::templates
