/*
 * Reads small records out of command arguments and compares either the record, printed as text, or
 * the error text. A payload may be an object, matched by key, or an array, matched by position in
 * the record's kFields. Each case pairs a payload with a reader function; read() wraps the payload
 * in an argument object, runs the reader and turns a CommandError into text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/record.hpp"

namespace lumora {
namespace {

// kFields sets the position of each value in the array form, and its length is the 3 in "expected
// struct Player with 3 elements".
struct Player {
  std::int64_t id = 0;
  std::string name;
  std::optional<bool> staff;

  static constexpr std::array<std::string_view, 3> kFields = {"id", "name", "staff"};
  static Player from_arg(const json& v) {
    records::Fields f(v, "Player");
    // Read out of declared order: positions come from kFields, not from the reads.
    auto staff = f.optional<bool>("staff");
    // Braced initialisers are evaluated left to right, so id is read before name, and both after
    // staff.
    return {f.required<std::int64_t>("id"), f.required<std::string>("name"), staff};
  }
};

// A record without declared fields, inside one that has them.
struct Note {
  std::string text;
  static Note from_arg(const json& v) {
    records::Fields f(v, "Note");
    return {f.required<std::string>("text")};
  }
};

// Each level picks its own form: the roster may be an object while its captain is an array.
struct Roster {
  Player captain;
  std::optional<Note> note;

  static constexpr std::array<std::string_view, 2> kFields = {"captain", "note"};
  static Roster from_arg(const json& v) {
    records::Fields f(v, "Roster");
    return {f.required<Player>("captain"), f.optional<Note>("note")};
  }
};

// Keeps the three states of staff apart: true gives "staff", false gives "player", and absent or
// null gives "-".
std::string show(const Player& p) {
  return fmt::format("{} {} {}", p.id, p.name, p.staff ? (*p.staff ? "staff" : "player") : "-");
}

// The key and command named here must match those read() and the readers use, or the error cases
// fail.
const std::string kInvalid = "invalid args `payload` for command `people_test`: ";

// The record read from {"payload": payload}, shown as text, or "error: " and the text.
std::string read(const std::function<std::string(const Args&)>& reader, const char* payload) {
  // The payload goes in as raw text so that a repeated key reaches the code under test; a json
  // object built here would already have merged it. Doubled braces are literal ones in the format
  // string, so [] becomes {"payload":[]}.
  Args args("people_test", ArgsBody::json_text(fmt::format(R"({{"payload":{}}})", payload)));
  try {
    // An exception other than CommandError is not caught here and fails the test.
    return reader(args);
  } catch (const CommandError& e) {
    return std::string("error: ") + e.what();
  }
}

std::string one(const Args& a) { return show(records::required_record<Player>(a, "payload")); }
// Brackets mark where each record ends, as in "[1 Ann -][2 Bo -]".
std::string list(const Args& a) {
  std::string out;
  for (const Player& p : records::required_record_list<Player>(a, "payload"))
    out += "[" + show(p) + "]";
  return out;
}
// The note is added only when present, so "1 Ann staff" also shows that a null note was read as
// none.
std::string nested(const Args& a) {
  Roster r = records::required_record<Roster>(a, "payload");
  return show(r.captain) + (r.note ? " / " + r.note->text : "");
}

TEST(RecordFields, ObjectAndArrayFormsReadAlike) {
  // An optional field may be missing from an object but not from an array: {"name":"Ann","id":7}
  // reads as "7 Ann -", while [7,"Ann"] fails with length 2 and needs an explicit null. Unknown
  // keys are ignored, but one element too many is an error. Faults inside a list item or nested
  // record carry the same payload prefix, with no index or path.
  const struct {
    const char* what;
    std::function<std::string(const Args&)> reader;
    const char* payload;
    std::string expected;
  } cases[] = {
      {"object", one, R"({"id":7,"name":"Ann","staff":true})", "7 Ann staff"},
      {"object, unknown key, optional absent", one, R"({"name":"Ann","id":7,"extra":[1]})",
       "7 Ann -"},
      {"array in declared order", one, R"([7,"Ann",false])", "7 Ann player"},
      {"array, optional null", one, R"([7,"Ann",null])", "7 Ann -"},
      {"array too short", one, R"([7,"Ann"])",
       "error: " + kInvalid + "invalid length 2, expected struct Player with 3 elements"},
      {"array too long", one, R"([7,"Ann",true,1])",
       "error: " + kInvalid + "invalid length 4, expected struct Player with 3 elements"},
      {"empty array", one, "[]",
       "error: " + kInvalid + "invalid length 0, expected struct Player with 3 elements"},
      {"wrong type at a position", one, R"([7,8,true])",
       "error: " + kInvalid + "invalid type: integer `8`, expected a string"},
      {"the same wrong type by name", one, R"({"id":7,"name":8})",
       "error: " + kInvalid + "invalid type: integer `8`, expected a string"},
      {"required null at a position", one, R"([null,"Ann",true])",
       "error: " + kInvalid + "invalid type: null, expected i64"},
      {"missing field", one, R"({"id":7})", "error: " + kInvalid + "missing field `name`"},
      {"duplicate field", one, R"({"id":7,"name":"Ann","name":"Bo"})",
       "error: " + kInvalid + "duplicate field `name`"},
      {"neither object nor array", one, R"("Ann")",
       "error: " + kInvalid + "invalid type: string \"Ann\", expected struct Player"},
      {"list of both forms", list, R"([[1,"Ann",null],{"id":2,"name":"Bo"}])", "[1 Ann -][2 Bo -]"},
      {"list with a short array", list, R"([{"id":1,"name":"Ann"},[2]])",
       "error: " + kInvalid + "invalid length 1, expected struct Player with 3 elements"},
      {"duplicate field in a list item", list, R"([{"id":1,"name":"Ann","id":2}])",
       "error: " + kInvalid + "duplicate field `id`"},
      {"nested arrays", nested, R"([[1,"Ann",true],null])", "1 Ann staff"},
      {"nested record with declared fields", nested, R"({"captain":[1,"Ann",null],
       "note":{"text":"hi"}})",
       "1 Ann - / hi"},
      // Note declares no order, so it must not read an array by Roster's.
      {"nested record without declared fields", nested, R"([[1,"Ann",null],["hi"]])",
       "error: " + kInvalid + "invalid type: sequence, expected struct Note"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.reader, c.payload), c.expected) << c.what;
}

} // namespace
} // namespace lumora
