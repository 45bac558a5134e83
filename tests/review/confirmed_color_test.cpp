// The kit colour a confirmed face leaves for its team.
#include <cstdint>
#include <string>

#include "command_test.hpp"
#include "db/query.hpp"
#include "processing/processing_progress.hpp"

namespace lumora::review_test {
namespace {

// Checks that confirming a face's kit colour adds a sample to the category and leaves the face's
// earlier sample in place. The fixture registers no commands, because the function is called
// directly on the database.
class ConfirmedColor : public testing::CommandDbTest {
protected:
  ConfirmedColor() : CommandDbTest([](CommandTable&) {}) {}
};

TEST_F(ConfirmedColor, AddsASampleBesideTheFacesOthers) {
  // The literal ids of 1 rely on a fresh database, where each table's first row gets id 1.
  h.app.db->writer()->exec_script(
      "INSERT INTO organizations (name) VALUES ('Club');"
      "INSERT INTO categories (organization_id, name) VALUES (1, 'Firsts');"
      "INSERT INTO jobs (external_id, name, organization_id) VALUES ('J', 'J', 1);"
      "INSERT INTO job_photos (job_id, file_path) VALUES (1, '/p.jpg');"
      "INSERT INTO face_detections (photo_id, bbox_x, bbox_y, bbox_w, bbox_h, embedding) "
      "VALUES (1, 0, 0, 0.1, 0.1, zeroblob(8));"
      "INSERT INTO category_color_samples (category_id, color_rgb, face_detection_id, source) "
      "VALUES (1, 255, 1, 'auto_approved');");
  // The face already has an auto_approved sample, so a count of two below shows that the new row
  // was added and did not replace it. The colour is stored as the plain integer 1193046.
  processing::insert_confirmed_color_sample(*h.app.db, 1, 0x123456, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples WHERE face_detection_id = 1"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples WHERE category_id = 1 AND "
                  "color_rgb = ?1 AND face_detection_id = 1 AND source = 'confirmed'",
                  {std::int64_t{0x123456}}),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM category_color_samples WHERE source = 'auto_approved'"), 1);
  // An unknown category is the database's refusal, for the caller to handle.
  EXPECT_THROW(processing::insert_confirmed_color_sample(*h.app.db, 99, 0x123456, 1),
               std::exception);
}

} // namespace
} // namespace lumora::review_test
