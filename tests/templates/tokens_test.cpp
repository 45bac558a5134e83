#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "commands/templates.hpp"

namespace lumora {
namespace {

// The catalogue as the editors must see it: name|label|category|example, in order.
constexpr std::string_view kExpectedCatalog = R"(
person_id|Person ID|subject|RU-12345
person_name|Name|subject|Tamsin Okoro
first_name|First name|subject|Tamsin
last_name|Last name|subject|Okoro
fullname|Name (PM alias)|subject|Tamsin Okoro
jersey_number|Number|subject|9
category|Category|subject|Beach Volleyball
grade|Class|subject|Senior
team|Team|subject|Riverdale Wolves
notes|Subject Notes|subject|(free text)
position|Position|subject|Forward
reference|Reference|subject|REF-4821
long|Long form (caption style)|subject|Dario Vennick #12 of the Riverdale Wolves
sequence|Sequence — people and codes in tag order|subject|Dario Vennick #12 of the Riverdale Wolves throws to Tamsin Okoro #7 of the Riverdale Wolves
long1|Long form 1 — Team Name (N)|subject|Riverdale Wolves Dario Vennick (12)
long2|Long form 2 — Name #N of Team|subject|Dario Vennick #12 of the Riverdale Wolves
long3|Long form 3 — Team position Name|subject|Riverdale Wolves quarterback Dario Vennick
long4|Long form 4 — Team position Name (N)|subject|Riverdale Wolves quarterback Dario Vennick (12)
tagwise_long|Long Form (Tagwise)|subject|Dario Vennick #12 of Riverdale Wolves
col_b|Column B (raw)|columns|(raw column B value)
col_c|Column C (raw)|columns|(raw column C value)
col_d|Column D (raw)|columns|(raw column D value)
col_e|Column E (raw)|columns|(raw column E value)
col_f|Column F (raw)|columns|(raw column F value)
common_code|Common Code — Column B|code|scores a touchdown
common_code_c|Common Code — Column C|code|(raw column C value)
common_code_d|Common Code — Column D|code|(raw column D value)
common_code_e|Common Code — Column E|code|(raw column E value)
common_code_f|Common Code — Column F|code|(raw column F value)
job_id|Job ID|job|RU-FALL26
job_name|Job Name|job|Riverdale Fall Soccer 2026
shoot_date|Shoot Date|job|09/14/2026
shoot_date_iso|Shoot Date (ISO)|job|2026-09-14
organization|Organization|job|Riverdale University
event_id|Person-Event ID|assignment|RU-26-12345
secondary_code|Secondary Code|assignment|ABCD1234
filename|Filename|photo|IMG_4823.JPG
filename_no_ext|Filename (no ext)|photo|IMG_4823
capture_date|Capture Date|photo|09/14/2026
dow|Day of Week|photo|Sunday
dow3|Day of Week (short)|photo|Sun
month_name|Month Name|photo|September
month3|Month Name (short)|photo|Sep
month|Month (MM)|photo|09
day|Day of Month|photo|14
day2|Day of Month (DD)|photo|05
yr4|Year (YYYY)|photo|2026
yr2|Year (YY)|photo|26
capture_date_iso|Capture Date (ISO)|photo|2026-09-14
imap|Month Name (PM alias)|photo|September
today_iso|Today (ISO)|photo|2026-09-14
modified_date_iso|File Modified Date (ISO)|photo|2026-09-14
camera_serial|Camera Serial #|photo|3821094
tagwise_long1|Long 1 (Tagwise)|subject|Riverdale Wolves Dario Vennick (12)
tagwise_long2|Long 2 (Tagwise)|subject|Dario Vennick #12 of Riverdale Wolves
tagwise_long3|Long 3 (Tagwise)|subject|Riverdale Wolves quarterback Dario Vennick
tagwise_long4|Long 4 (Tagwise)|subject|Riverdale Wolves quarterback Dario Vennick (12)
iptc_persons|Persons Shown (current)|iptc|Dario Vennick
iptc_personality|Personality (current)|iptc|Dario Vennick
iptc_keywords|Keywords (current)|iptc|soccer, night game
iptc_subject_codes|Subject Codes (current)|iptc|15054000
iptc_title|Title (current)|iptc|Wolves v Bears
iptc_headline|Headline (current)|iptc|Vennick seals it late
iptc_description|Caption (current)|iptc|(caption text)
iptc_event|Event (current)|iptc|NCAA Championship
iptc_city|City (current)|iptc|Berkeley
iptc_state|State (current)|iptc|CA
iptc_country|Country (current)|iptc|USA
iptc_sublocation|Sublocation (current)|iptc|Memorial Stadium
iptc_credit|Credit (current)|iptc|Lumora
iptc_source|Source (current)|iptc|Ines Halvard Photography
iptc_creator|Creator (current)|iptc|Ines Halvard
iptc_copyright|Copyright (current)|iptc|© 2026 Ines Halvard
iptc_instructions|Instructions (current)|iptc|Mandatory Credit
iptc_job_id|Job ID (current)|iptc|RU-FALL26
iptc_category|IPTC Category (current)|iptc|SPO
exif_b|Shotmark — Column B|shotmark|Ines Halvard
exif_c|Shotmark — Column C|shotmark|© 2026 Ines Halvard
exif_d|Shotmark — Column D|shotmark|first inning
exif_e|Shotmark — Column E|shotmark|(Shotmark column E)
exif_f|Shotmark — Column F|shotmark|(Shotmark column F)
)";

json expected_catalog() {
  json out = json::array();
  std::istringstream lines{std::string(kExpectedCatalog)};
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      cells.push_back(line.substr(start, bar - start));
    cells.push_back(line.substr(start));
    EXPECT_EQ(cells.size(), 4u) << line;
    out.push_back(json{
        {"name", cells[0]}, {"label", cells[1]}, {"category", cells[2]}, {"example", cells[3]}});
  }
  return out;
}

TEST(TokenCatalog, ServedListIsTheFixedCatalogue) {
  testing::Harness h([](CommandTable& t) { register_templates(t); });
  Answer a = h.call("templates_token_catalog", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  json served = json::parse(a.text);
  json expected = expected_catalog();
  ASSERT_EQ(expected.size(), 81u);
  ASSERT_EQ(served.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(served[i].dump(), expected[i].dump()) << "entry " << i + 1; // key order too
  EXPECT_EQ(served.front()["name"], "person_id");
  EXPECT_EQ(served.back()["name"], "exif_f");
}

} // namespace
} // namespace lumora
