/*
 * Checks how Args turns the body of a call into typed values, and the exact error texts a caller
 * gets when it can't. The main test is a table: each row pairs a body with a stored read, the loop
 * runs the read, and show or the caught CommandError turns the outcome into one string to compare.
 * The other tests cover what a string can't express: the nesting limit, text that doesn't parse,
 * state looked up by pointer, and members returned as the raw text that was sent.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/args.hpp"

namespace lumora {
namespace {

// Runs a read and describes its outcome as text, so that a case is one line.
using Read = std::function<std::string(const Args&)>;

template <class T> std::string show(const std::optional<T>& v);
std::string show(bool v) { return v ? "true" : "false"; }
// The added quotes keep a string apart from the bare words used for other outcomes: a name holding
// unset shows as "unset" in quotes, an empty optional as unset without them.
std::string show(const std::string& v) { return "\"" + v + "\""; }
std::string show(std::int64_t v) { return std::to_string(v); }
std::string show(std::uint32_t v) { return std::to_string(v); }
// A whole number loses its decimal part here: 2.0 shows as 2, which is what the float case
// expects.
std::string show(double v) { return fmt::format("{}", v); }
std::string show(const json& v) { return v.dump(); }
std::string show(const std::vector<std::int64_t>& v) { return json(v).dump(); }
// Must stay below the plain overloads. For types such as std::int64_t or std::string, show(*v)
// finds only functions of this namespace that are declared before this definition.
template <class T> std::string show(const std::optional<T>& v) { return v ? show(*v) : "unset"; }

// The lambda keeps the pointer, not a copy of the key, so the key must outlive the Read. The cases
// pass string literals, which do.
template <class T> Read required(const char* key) {
  return [key](const Args& a) { return show(a.required<T>(key)); };
}
template <class T> Read optional(const char* key) {
  return [key](const Args& a) { return show(a.optional<T>(key)); };
}

struct Case {
  const char* what;
  ArgsBody body;
  Read read;
  std::string expected; // the value shown, or "error: " and the text
};

// Wraps text as the JSON form of a body, without parsing it here; the rows that need the other
// form call ArgsBody::bytes directly.
ArgsBody text(const char* s) { return ArgsBody::json_text(s); }

// The expected texts spell this name out instead of building it from kCmd, so changing it means
// changing those rows too.
const std::string kCmd = "processing_detect_job";
// Shared by four rows, because a missing key, a snake_case spelling, a body that is an array and
// an empty body must all read as the same absent key.
const std::string kMissingJobId =
    "error: invalid args `jobId` for command `processing_detect_job`: "
    "command processing_detect_job missing required key jobId";

TEST(Args, ReadsEachKeyWithTheFixedTexts) {
  // The rows separate three kinds of failure. A wrong JSON type is an invalid type, so 1.5 is
  // refused for i64, while 2 is accepted for a double. A right type out of range is an invalid
  // value: -1, or 4294967296, which is 2^32 and one past the largest u32. Null counts as absent
  // only for an optional read; a required read reports it as a type error.
  const Case cases[] = {
      {"required present", text(R"({"jobId":42})"), required<std::int64_t>("jobId"), "42"},
      {"required missing", text("{}"), required<std::int64_t>("jobId"), kMissingJobId},
      {"snake_case key does not count", text(R"({"job_id":42})"), required<std::int64_t>("jobId"),
       kMissingJobId},
      {"not an object: every key absent", text("[42]"), required<std::int64_t>("jobId"),
       kMissingJobId},
      {"no arguments at all", text(""), required<std::int64_t>("jobId"), kMissingJobId},
      {"text for an integer", text(R"({"jobId":"42"})"), required<std::int64_t>("jobId"),
       "error: invalid args `jobId` for command `processing_detect_job`: invalid type: string "
       "\"42\", expected i64"},
      {"float for an integer", text(R"({"jobId":1.5})"), required<std::int64_t>("jobId"),
       "error: invalid args `jobId` for command `processing_detect_job`: invalid type: floating "
       "point `1.5`, expected i64"},
      {"null for a required integer", text(R"({"jobId":null})"), required<std::int64_t>("jobId"),
       "error: invalid args `jobId` for command `processing_detect_job`: invalid type: null, "
       "expected i64"},
      {"negative for unsigned", text(R"({"n":-1})"), required<std::uint32_t>("n"),
       "error: invalid args `n` for command `processing_detect_job`: invalid value: integer `-1`, "
       "expected u32"},
      {"too large for u32", text(R"({"n":4294967296})"), required<std::uint32_t>("n"),
       "error: invalid args `n` for command `processing_detect_job`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"text for a boolean", text(R"({"active":"yes"})"), required<bool>("active"),
       "error: invalid args `active` for command `processing_detect_job`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"map for a string", text(R"({"path":{}})"), required<std::string>("path"),
       "error: invalid args `path` for command `processing_detect_job`: invalid type: map, "
       "expected a string"},
      {"optional null is unset", text(R"({"name":null})"), optional<std::string>("name"), "unset"},
      {"optional absent is unset", text("{}"), optional<std::string>("name"), "unset"},
      {"extra keys change nothing", text(R"({"zzz":1,"name":"a","other":[1]})"),
       optional<std::string>("name"), "\"a\""},
      {"optional of the wrong type", text(R"({"name":3})"), optional<std::string>("name"),
       "error: invalid args `name` for command `processing_detect_job`: invalid type: integer `3`, "
       "expected a string"},
      {"whole number for a float", text(R"({"x":2})"), required<double>("x"), "2"},
      {"list element of the wrong type", text(R"({"ids":[1,"a"]})"),
       required<std::vector<std::int64_t>>("ids"),
       "error: invalid args `ids` for command `processing_detect_job`: invalid type: string \"a\", "
       "expected i64"},
      {"any value as json", text(R"({"rec":{"a_b":1}})"), required<json>("rec"), R"({"a_b":1})"},
      {"bytes payload", ArgsBody::bytes("\x01\x02"), required<std::int64_t>("jobId"),
       "error: invalid args `jobId` for command `processing_detect_job`: command "
       "processing_detect_job expected a value for key jobId but the IPC call used a bytes "
       "payload"},
      {"bytes payload, optional key", ArgsBody::bytes("x"), optional<std::int64_t>("limit"),
       "error: invalid args `limit` for command `processing_detect_job`: command "
       "processing_detect_job expected a value for key limit but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& c : cases) {
    // Built outside the try, since a bad key or a bytes payload must fail when a key is read and
    // not at construction. An exception here would end the test at this row.
    Args args(kCmd, c.body);
    std::string got;
    try {
      got = c.read(args);
    } catch (const CommandError& e) {
      // The prefix stops an error text from passing as a value, as a string value would begin with
      // a quote.
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(JsonNestingDepth, CountsBracketsOutsideStrings) {
  // Depth is the deepest point, not the number of brackets, so "[][][]" gives 1. The string rows
  // check escapes: after \" the scan is still inside the string and its brackets don't count,
  // while in "\\" the second quote does close the string, so the [[]] after it counts and gives 3.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"7", 0},
      {"{}", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"(["[[[{{{"])", 1},
      {R"(["\"[[", "]"])", 1},
      {R"(["\\", [[]]])", 3},
      {"[][][]", 1},
      {std::string(100'000, '[') + std::string(100'000, ']'), 100'000},
  };
  // The message shows 40 characters at most, as the last row is 200,000 characters long.
  for (const auto& [text, depth] : cases)
    EXPECT_EQ(json_nesting_depth(text), depth) << text.substr(0, 40);
  // With a limit of 256 the answer is 257, one past it: enough to tell that the text is too deep
  // without counting the remaining levels.
  EXPECT_EQ(json_nesting_depth(std::string(100'000, '['), 256), 257u) << "stops past the limit";
}

TEST(Args, NestingPastTheLimitIsRefusedBeforeAnyKeyIsRead) {
  // The outer object is one level, so depth - 1 arrays go inside: a depth of 3 gives {"x":[[]]}.
  // The depth must be at least 1, or the subtraction wraps round.
  auto nested = [](std::size_t depth) {
    return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_NO_THROW(Args("jobs_get", ArgsBody::json_text(nested(kMaxArgsDepth))));
  try {
    // One level more than the line accepted above, and here the constructor itself throws. The
    // expected text names 256, so it has to change together with kMaxArgsDepth.
    Args args("jobs_get", ArgsBody::json_text(nested(kMaxArgsDepth + 1)));
    FAIL() << "expected an error";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "the arguments of jobs_get are nested deeper than 256 levels");
  }
}

TEST(Args, UnreadableTextFailsTheFirstKeyRead) {
  // Construction succeeds although the object is cut off; the parse error is held back until a key
  // is read, and then even an optional read reports it.
  Args args("jobs_get", ArgsBody::json_text("{\"id\":"));
  try {
    (void)args.optional<std::int64_t>("id");
    FAIL() << "expected an error";
  } catch (const CommandError& e) {
    // Only the start is compared, which leaves the parser free to word the rest of its message.
    EXPECT_TRUE(std::string(e.what()).starts_with("invalid args `id` for command `jobs_get`: parse "
                                                  "error at line 1"))
        << e.what();
  }
}

TEST(Args, MissingStateNamesTheParameterAndTheCommand) {
  Args args("dir_watch_subscribe", ArgsBody::json_text("{}"));
  // Any pointee will do for this check; the name passed to state serves the error text and is not
  // looked up in the body, which is empty here.
  std::unique_ptr<int> absent;
  try {
    (void)args.state(absent, "state");
    FAIL() << "expected an error";
  } catch (const CommandError& e) {
    EXPECT_STREQ(
        e.what(),
        "no shared state is registered for parameter `state` of command `dir_watch_subscribe`");
  }
  auto present = std::make_unique<int>(7);
  EXPECT_EQ(args.state(present, "state"), 7);
}

TEST(Args, RawMemberIsTheValueExactlyAsSent) {
  const char* sent =
      R"( { "b" : [1, {"x":"}]\""}] , "payload" :  {"version":1, "version":2} , "\u0071" : "q\"}" } )";
  Args args("templates_set_app_default", ArgsBody::json_text(sent));
  EXPECT_EQ(args.raw_member("payload"),
            std::optional<std::string_view>(R"({"version":1, "version":2})"));
  EXPECT_EQ(args.raw_member("b"), std::optional<std::string_view>(R"([1, {"x":"}]\""}])"));
  // The key is matched in its decoded form, but the value keeps its quotes and its escape.
  EXPECT_EQ(args.raw_member("q"), std::optional<std::string_view>(R"("q\"}")"));
  EXPECT_EQ(args.raw_member("absent"), std::nullopt);
  EXPECT_EQ(args.raw_text(), sent);

  // A repeated top-level key: the last one, as the parsed value has it.
  Args twice("x", ArgsBody::json_text(R"({"k":1,"k":22})"));
  EXPECT_EQ(twice.raw_member("k"), std::optional<std::string_view>("22"));
  EXPECT_EQ(twice.required<std::int64_t>("k"), 22);

  // A body without members gives nullopt instead of an error. That holds for bytes even when they
  // spell a JSON object, where required would throw.
  EXPECT_EQ(Args("x", ArgsBody::json_text("[1]")).raw_member("k"), std::nullopt);
  EXPECT_EQ(Args("x", ArgsBody::bytes("{\"k\":1}")).raw_member("k"), std::nullopt);
}

} // namespace
} // namespace lumora
