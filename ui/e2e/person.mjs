// People as the face-matching window tests make them: created through the
// core with every field they leave out empty, and enrolled from a headshot.
import { call } from "./harness.mjs";

export function addPerson(browser, fields) {
  return call(browser, "subjects_create", {
    payload: {
      grade_or_year: null,
      team_or_group: null,
      is_staff: false,
      notes: null,
      category_id: null,
      subcategory_id: null,
      jersey_number: null,
      position: null,
      reference: null,
      ...fields,
    },
  });
}

// Enrols the person from the headshot at path (a picture, or a folder of them).
export function enrolHeadshot(browser, person, path) {
  return call(browser, "processing_enroll_subject_from_folder", {
    subjectId: person.id,
    folder: path,
    recursive: false,
    allowPoor: false,
  });
}
