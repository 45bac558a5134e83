// The manifest as restore reads it: what the writer wrote reads back, and
// every way a manifest can be wrong is refused with its place in the text.
#include <gtest/gtest.h>

#include "db/backup.hpp"

namespace lumora::backup_testing {
namespace {

using std::string;

// Sets every field the round trip compares except platform, which keeps its default, and the two
// preview fields, which the caller fills in. The previews folder sits outside data_dir, so a
// reader that rebuilt it from data_dir would be caught. The three counts differ, so two swapped
// fields would show.
db::BackupManifest sample() {
  db::BackupManifest m;
  m.app_version = "1.4.0-beta.2";
  m.created_at = "2026-03-14T09:26:53Z";
  m.data_dir = "/home/ann/.local/share/com.lumora.local";
  m.thumbnails_dir = m.data_dir / "thumbnails";
  m.ref_thumbs_dir = m.data_dir / "ref_thumbs";
  m.derivatives_dir = "/media/ann/Store/previews";
  m.db_bytes = 123456;
  m.thumbnail_files = 7;
  m.ref_thumb_files = 3;
  return m;
}

TEST(ManifestRead, WhatTheWriterWritesReadsBack) {
  for (bool previews : {false, true}) {
    db::BackupManifest m = sample();
    m.include_previews = previews;
    // 42 against 0 makes the count follow the flag, so a reader that dropped preview_files would
    // fail on the second pass.
    m.preview_files = previews ? 42 : 0;
    const db::ManifestRecord r = db::read_backup_manifest(db::write_backup_manifest(m));
    // Nothing in the sample sets the format; 2 is what the writer puts in by itself.
    EXPECT_EQ(r.format, 2u);
    EXPECT_EQ(r.app_version, m.app_version);
    EXPECT_EQ(r.created_at, m.created_at);
    EXPECT_EQ(r.platform, m.platform);
    EXPECT_EQ(r.data_dir, m.data_dir.string());
    EXPECT_EQ(r.thumbnails_dir, m.thumbnails_dir.string());
    EXPECT_EQ(r.ref_thumbs_dir, m.ref_thumbs_dir.string());
    EXPECT_EQ(r.derivatives_dir, m.derivatives_dir.string());
    EXPECT_EQ(r.include_previews, previews);
    // The mirror's name is not set in the sample either: the writer derives it from
    // include_previews, and without previews it reads back as no value.
    EXPECT_EQ(r.previews_mirror,
              previews ? std::optional<string>("Lumora-Previews") : std::nullopt);
    EXPECT_EQ(r.db_bytes, 123456);
    EXPECT_EQ(r.thumbnail_files, 7u);
    EXPECT_EQ(r.ref_thumb_files, 3u);
    EXPECT_EQ(r.preview_files, previews ? 42u : 0u);
  }
}

// The members after format, for manifests written by hand.
const string kRest = R"("app_version": "1.0.0", "created_at": "c", "platform": "linux",
 "data_dir": "/d", "thumbnails_dir": "/d/thumbnails", "ref_thumbs_dir": "/d/ref_thumbs",
 "derivatives_dir": "/d/catalog-derivatives", "include_previews": false,
 "db_bytes": 10, "thumbnail_files": 0, "ref_thumb_files": 0, "preview_files": 0)";

TEST(ManifestRead, AcceptsOlderFormatsOptionalMirrorAndUnknownKeys) {
  struct Case {
    string text;
    std::uint32_t format;
    std::optional<string> mirror;
  };
  // A missing previews_mirror and a null one both read as no value, while "M" comes back as
  // written. The last key of the third case is unknown and holds nested values, which the reader
  // has to skip whole, along with the blank lines after the closing brace.
  const Case cases[] = {
      {"{\"format\": 0, " + kRest + "}", 0, std::nullopt},
      {"{\"format\": 1, \"previews_mirror\": null, " + kRest + "}", 1, std::nullopt},
      {"{\"format\": 2, \"previews_mirror\": \"M\", " + kRest + ", \"added_later\": [1, {}]}\n\n",
       2, "M"},
      {"{\"format\": 3, " + kRest + "}", 3, std::nullopt}, // refused by restore, not here
  };
  for (const Case& c : cases) {
    const db::ManifestRecord r = db::read_backup_manifest(c.text);
    EXPECT_EQ(r.format, c.format) << c.text;
    EXPECT_EQ(r.previews_mirror, c.mirror) << c.text;
    // The 10 comes from kRest, so the members around the varied ones were read too.
    EXPECT_EQ(r.db_bytes, 10) << c.text;
  }
}

TEST(ManifestRead, RefusesWithThePlace) {
  struct Case {
    string text;
    string error;
  };
  const Case cases[] = {
      {"{\"format\": 2, \"format\": 2, " + kRest + "}",
       "duplicate field `format` at line 1 column 22"},
      {"{\"format\": 2, " + kRest + "} x", "trailing characters at line 4 column 82"},
      {"{\"format\": 2, " + kRest + "}{}", "trailing characters at line 4 column 81"},
      {"{\"format\": 2}", "missing field `app_version` at line 1 column 13"},
      {"{\"format\": -1, " + kRest + "}",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {"{\"format\": 2.0, " + kRest + "}",
       "invalid type: floating point `2.0`, expected u32 at line 1 column 14"},
      {"{\"format\": \"2\", " + kRest + "}",
       "invalid type: string \"2\", expected u32 at line 1 column 14"},
      {"{\"format\": 2, \"previews_mirror\": 5, " + kRest + "}",
       "invalid type: integer `5`, expected a string at line 1 column 34"},
      {"[2]", "invalid type: sequence, expected struct BackupManifest at line 1 column 3"},
      {"", ""},
      {"{\"format\": 2, ", ""},
  };
  for (const Case& c : cases) {
    try {
      db::read_backup_manifest(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const db::ManifestReadError& e) {
      // An empty error means that any ManifestReadError will do, whatever its wording.
      if (!c.error.empty()) {
        EXPECT_EQ(string(e.what()), c.error) << c.text;
      }
    }
  }
  // Without db_bytes, as a manifest cut by hand would be.
  string no_size = "{\"format\": 2, " + kRest + "}";
  // The 16 characters include the comma and space after the value, so what remains is valid JSON
  // and only the missing member can be refused.
  no_size.replace(no_size.find("\"db_bytes\": 10, "), 16, "");
  try {
    db::read_backup_manifest(no_size);
    ADD_FAILURE() << "accepted without db_bytes";
  } catch (const db::ManifestReadError& e) {
    // The first 24 characters end at the closing backtick, which leaves the position out of the
    // comparison.
    EXPECT_EQ(string(e.what()).substr(0, 24), "missing field `db_bytes`");
  }
}

} // namespace
} // namespace lumora::backup_testing
