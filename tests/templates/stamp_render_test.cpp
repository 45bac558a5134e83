/*
 * Checks how stamp values are made from a job, a photo path and its subjects. The row values first
 * become a map from token to text, which then fills the placeholders of a template; a template set
 * is resolved against the maps of all subjects into one value per stamped field, and those fields
 * are written to JSON and read back. The sample subjects are chosen to differ: one has all the
 * columns filled, the other only a few, so empty values are met at each stage.
 */
#include "templates/stamp_render.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumora::templates {
namespace {

// Passing nullopt stands for a job without a shoot date; the other values stay fixed.
StampJobValues north_high(std::optional<std::string> shoot_date = "2026-09-14") {
  return {"/shoots/IMG_4823.JPG", "RU-FALL26", "Fall Soccer", std::move(shoot_date), "North High"};
}

StampSubjectValues ann() {
  return {"P-1", "Ann Lee", "Senior", "Blue", "captain", "E-1", "SC-9", "12", "Soccer"};
}

// The members not set here keep their defaults and later turn into empty texts.
StampSubjectValues bo() {
  StampSubjectValues s;
  s.external_id = "P-2";
  s.display_name = "Bo Park";
  s.team_or_group = "Red";
  return s;
}

TEST(StampTokens, ValuesOfEachToken) {
  const TokenValues v = stamp_token_values(north_high(), ann());
  struct Case {
    std::string token;
    std::string value;
  };
  // Some tokens are derived: the path /shoots/IMG_4823.JPG gives both file name tokens, and the
  // one stored date gives a US form and an ISO form.
  const std::vector<Case> cases = {
      {"person_id", "P-1"},         {"person_name", "Ann Lee"},
      {"grade", "Senior"},          {"team", "Blue"},
      {"notes", "captain"},         {"jersey_number", "12"},
      {"category", "Soccer"},       {"job_id", "RU-FALL26"},
      {"job_name", "Fall Soccer"},  {"organization", "North High"},
      {"shoot_date", "09/14/2026"}, {"shoot_date_iso", "2026-09-14"},
      {"event_id", "E-1"},          {"secondary_code", "SC-9"},
      {"filename", "IMG_4823.JPG"}, {"filename_no_ext", "IMG_4823"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(v.contains(c.token)) << c.token;
    EXPECT_EQ(v.at(c.token), c.value) << c.token;
  }
  // The photo's own dates are empty; every other catalogue token is unknown.
  for (const char* date :
       {"capture_date", "dow", "dow3", "month_name", "month3", "month", "day", "day2", "yr4", "yr2",
        "capture_date_iso", "imap", "today_iso", "modified_date_iso"}) {
    ASSERT_TRUE(v.contains(date)) << date;
    EXPECT_EQ(v.at(date), "") << date;
  }
  // The 16 tokens with values above and the 14 empty dates make 30, so an extra token in the map
  // would fail here.
  EXPECT_EQ(v.size(), 30u);
  for (const char* unknown : {"first_name", "last_name", "position", "col_b", "iptc_persons"})
    EXPECT_FALSE(v.contains(unknown)) << unknown;

  // NULL columns become empty text.
  const TokenValues b = stamp_token_values(north_high(std::nullopt), bo());
  for (const char* empty : {"grade", "notes", "jersey_number", "category", "event_id",
                            "secondary_code", "shoot_date", "shoot_date_iso"})
    EXPECT_EQ(b.at(empty), "") << empty;
}

TEST(StampTokens, DatesAndFileNames) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A time after the T is dropped. A text that does not split into year, month and day at its
  // dashes comes back unchanged: "2026-09" has too few parts and "2026-09-14-1T9" one too many.
  for (const Case& c : std::vector<Case>{{"2026-09-14", "09/14/2026"},
                                         {"2026-09-14T08:00:00", "09/14/2026"},
                                         {"2026-09", "2026-09"},
                                         {"14.09.2026", "14.09.2026"},
                                         {"2026-09-14-1T9", "2026-09-14-1T9"},
                                         {"", ""}})
    EXPECT_EQ(stamp_shoot_date(c.in), c.out) << c.in;
  // Only the last path component counts, a leading dot is part of the name, and a path ending in
  // ".." has no file name.
  for (const Case& c : std::vector<Case>{{"/a/IMG.1.JPG", "IMG.1.JPG"},
                                         {"/a/.hidden", ".hidden"},
                                         {"/a/b/..", ""},
                                         {"name.jpg", "name.jpg"}})
    EXPECT_EQ(stamp_filename(c.in), c.out) << c.in;
  // Only the last extension goes, and a name that merely starts with a dot has none.
  for (const Case& c : std::vector<Case>{
           {"IMG.1.JPG", "IMG.1"}, {".hidden", ".hidden"}, {"noext", "noext"}, {"", ""}})
    EXPECT_EQ(stamp_filename_no_ext(c.in), c.out) << c.in;
}

TEST(StampRender, Placeholders) {
  TokenValues v = stamp_token_values(north_high(), ann());
  // A known token with an empty value, to be compared with unknown ones: both render as nothing.
  v["team"] = "";
  // Shows that a colon is allowed in a token's name; {x:y} is its unknown counterpart.
  v["a:b"] = "";
  struct Case {
    std::string text;
    std::string out;
  };
  // Braces are replaced only around something shaped like a token. {first_name} is one, though
  // unknown, and vanishes; {Team}, {} and { team } are not, and stay as written. In
  // {{person_name}} only the inner pair is consumed, and a stray { does not hide the token after
  // it.
  const std::vector<Case> cases = {
      {"{person_name}", "Ann Lee"},
      {"{{person_name}}", "{Ann Lee}"},
      {"{Person_Name}", "{Person_Name}"},
      {"{first_name}", ""},
      {"{person_name}, {team}", "Ann Lee, "},
      {"{", "{"},
      {"{}", "{}"},
      {"{ team }", "{ team }"},
      {"{Team}", "{Team}"},
      {"{a:b}", ""},
      {"{x:y}", ""},
      {"{person_name} – Équipe", "Ann Lee – Équipe"},
      {"a { {event_id}", "a { E-1"},
      {"{capture_date}{yr4}", ""},
      {"no tokens", "no tokens"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(render_stamp_template(c.text, v), c.out) << c.text;
}

TEST(StampFields, BuiltinSetForTwoSubjects) {
  const std::vector<TokenValues> subjects = {stamp_token_values(north_high(), ann()),
                                             stamp_token_values(north_high(), bo())};
  const auto fields = resolve_stamp_fields(builtin_template_set(), subjects);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].target, FieldTarget::kUserComment);
  // The second subject has no event id, and its empty text adds neither a value nor a joiner.
  EXPECT_EQ(fields[0].value, (StampedValue{false, "E-1", {}}));
  EXPECT_EQ(fields[1].target, FieldTarget::kKeywords);
  // One keyword per value, the shared organization once.
  EXPECT_EQ(fields[1].value,
            (StampedValue{true, "", {"Ann Lee", "Blue", "North High", "Bo Park", "Red"}}));
  EXPECT_EQ(fields[2].target, FieldTarget::kPersonInImage);
  EXPECT_EQ(fields[2].value, (StampedValue{true, "", {"Ann Lee", "Bo Park"}}));
  EXPECT_EQ(
      stamped_values_json(fields).dump(),
      R"({"UserComment":{"kind":"single","value":"E-1"},)"
      R"("Keywords":{"kind":"multi","values":["Ann Lee","Blue","North High","Bo Park","Red"]},)"
      R"("PersonInImage":{"kind":"multi","values":["Ann Lee","Bo Park"]}})");
}

// For a list field the template is divided at ", " before the placeholders are filled, so "Diaz,
// Bo" stays one value. Pieces that come out blank are dropped and repeats are kept once, across
// subjects too.
TEST(StampFields, ListFieldsGiveEachValueOfTheirTemplateOnce) {
  StampSubjectValues diaz = bo();
  diaz.display_name = "Diaz, Bo";
  diaz.team_or_group = "Blue";
  StampSubjectValues no_team = bo();
  no_team.team_or_group.reset();
  const TokenValues a = stamp_token_values(north_high(), ann());
  const TokenValues d = stamp_token_values(north_high(), diaz);
  const TokenValues n = stamp_token_values(north_high(), no_team);
  struct Case {
    std::string template_text;
    std::vector<TokenValues> subjects;
    std::vector<std::string> values;
  };
  // In the last row the first subject has neither value, so both entries come from the second. In
  // the row with {a, a} the same subject twice still gives two values, not four.
  const std::vector<Case> cases = {
      {"{person_name}, {team}, {organization}",
       {a, d},
       {"Ann Lee", "Blue", "North High", "Diaz, Bo"}},
      {"{person_name}", {d}, {"Diaz, Bo"}},                   // a value's own comma stays
      {"{person_name}, {team}", {n}, {"Bo Park"}},            // an empty piece goes
      {"{person_name},  , {team}", {a}, {"Ann Lee", "Blue"}}, // so does a blank one
      {"{person_name},{team}", {a}, {"Ann Lee,Blue"}},        // only ", " divides
      {"Soccer, {person_name} #{jersey_number}", {a, a}, {"Soccer", "Ann Lee #12"}},
      {"{event_id}, {team}", {n, a}, {"E-1", "Blue"}}, // in the order first met
  };
  for (const Case& c : cases) {
    TemplateSet set;
    set.joiner = "; ";
    set.fields = {{FieldTarget::kKeywords, c.template_text, true}};
    const auto fields = resolve_stamp_fields(set, c.subjects);
    ASSERT_EQ(fields.size(), 1u) << c.template_text;
    EXPECT_EQ(fields[0].value, (StampedValue{true, "", c.values})) << c.template_text;
  }
  // A single field is the joined texts, commas and all.
  TemplateSet set;
  set.joiner = "; ";
  set.fields = {{FieldTarget::kCaptionAbstract, "{person_name}, {team}", true}};
  // Each subject's text is rendered whole, then the joiner goes between them: "Ann Lee, Blue" and
  // "Diaz, Bo, Blue" with "; ".
  EXPECT_EQ(resolve_stamp_fields(set, {a, d})[0].value.value, "Ann Lee, Blue; Diaz, Bo, Blue");
}

TEST(StampFields, StampedValuesReadBack) {
  const std::vector<TokenValues> subjects = {stamp_token_values(north_high(), ann()),
                                             stamp_token_values(north_high(), bo())};
  const auto fields = resolve_stamp_fields(builtin_template_set(), subjects);
  // A round trip: writing and reading must agree on targets, kinds and the order of values.
  EXPECT_EQ(parse_stamped_values(stamped_values_json(fields).dump()), fields);
  // Entries it cannot read are left out; a text that is not JSON throws.
  const auto some = parse_stamped_values(
      R"({"Keywords":{"kind":"multi","values":["A",3]},"Other":{"kind":"single","value":"x"},)"
      R"("UserComment":{"kind":7},"Caption-Abstract":{"kind":"single","value":"C"}})");
  // Left out are the number 3 inside the list, the unknown target "Other" and the entry whose kind
  // is a number. A bad list element costs only itself, not its field.
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(some[0], (ResolvedField{FieldTarget::kKeywords, {true, "", {"A"}}}));
  EXPECT_EQ(some[1], (ResolvedField{FieldTarget::kCaptionAbstract, {false, "C", {}}}));
  // Valid JSON that is not an object gives no fields, while text cut short throws.
  EXPECT_TRUE(parse_stamped_values("[]").empty());
  EXPECT_ANY_THROW(parse_stamped_values("{"));
}

TEST(StampFields, SkippedJoinedAndRepeatedFields) {
  TemplateSet set;
  set.joiner = " / ";
  // Of the five fields only the last two survive, and they stay separate until they are written as
  // JSON.
  set.fields = {
      {FieldTarget::kUserComment, "{event_id}", true},        // nobody has one: left out
      {FieldTarget::kCaptionAbstract, "   ", true},           // blank: skipped
      {FieldTarget::kKeywords, "{team}", false},              // disabled
      {FieldTarget::kCaptionAbstract, "{person_name}", true}, // joined
      {FieldTarget::kCaptionAbstract, "{person_id}", true},   // same target again
  };
  const std::vector<TokenValues> subjects = {stamp_token_values(north_high(), bo()),
                                             stamp_token_values(north_high(), bo())};
  const auto fields = resolve_stamp_fields(set, subjects);
  ASSERT_EQ(fields.size(), 2u);
  // Single fields keep repeats: two subjects with the same name give it twice, where a list field
  // would hold it once.
  EXPECT_EQ(fields[0].value.value, "Bo Park / Bo Park");
  EXPECT_EQ(fields[1].value.value, "P-2 / P-2");
  // Keyed by target, the later field wins.
  EXPECT_EQ(stamped_values_json(fields).dump(),
            R"({"Caption-Abstract":{"kind":"single","value":"P-2 / P-2"}})");
  EXPECT_EQ(stamped_values_json({}).dump(), "{}");
}

} // namespace
} // namespace lumora::templates
