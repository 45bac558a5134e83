#pragma once
// One strict reader for the records the cloud service and its sign-in service
// send. A record is declared as its fields (name, JSON type, whether it is
// required, what a repeated key does); the reader walks the tree of
// core/json_tree, which keeps repeated keys and places, and answers the record
// as JSON with every declared field in declared order (absent ones as null).
// Unknown keys are ignored; a failure names the field and its place.
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/json.hpp"

namespace lumora::cloud {

struct RecordShape;

struct FieldRule {
  enum class Type { kText, kBool, kInt64, kFloat64, kTextList, kRecord, kRecordList };
  // kOptional: null and a missing key are both absent. kListOrEmpty: a
  // missing key is an empty list, null is refused.
  enum class Presence { kRequired, kOptional, kListOrEmpty };
  enum class Repeat { kRefuse, kLastWins };

  std::string_view name;
  Type type;
  Presence presence = Presence::kOptional;
  Repeat repeat = Repeat::kRefuse;
  const RecordShape* record = nullptr; // for kRecord and kRecordList
};

struct RecordShape {
  std::string_view name; // as "expected struct {name}" names it
  std::span<const FieldRule> fields;
};

// what() is the reader's message: "missing field `x` at line 1 column 9",
// "invalid type: integer `23`, expected a string at line …",
// "duplicate field `x` at line …", or the JSON syntax error.
class RecordReadError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The text holds exactly one record, or one JSON array of records.
json read_record(std::string_view text, const RecordShape& shape);
json read_record_list(std::string_view text, const RecordShape& shape);

// The top-level member `key` of the text's object, read as one record or a
// list of records; nullopt when the text is no object or has no such member.
// A key given twice at the top is refused like one inside a record.
std::optional<json> read_member_record(std::string_view text, std::string_view key,
                                       const RecordShape& shape);
std::optional<json> read_member_record_list(std::string_view text, std::string_view key,
                                            const RecordShape& shape);

} // namespace lumora::cloud
