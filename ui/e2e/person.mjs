// People as the face-matching window tests make them: created through the
// core with every field they leave out empty, and enrolled from a headshot.
import { join } from "node:path";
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

// An organization with one category and one team of people, each enrolled
// from their headshot in shots: people is a list of [Person ID, name, file].
// Answers the three records and the people by name.
export async function addTeam(browser, { organization, category, team, shots, people }) {
  const org = await call(browser, "organizations_create", { payload: { name: organization } });
  const cat = await call(browser, "categories_create", { payload: { organization_id: org.id, name: category } });
  const sub = await call(browser, "subcategories_create", { payload: { category_id: cat.id, name: team } });
  const byName = {};
  for (const [id, name, file] of people) {
    const subject = await addPerson(browser, {
      external_id: id,
      display_name: name,
      organization_id: org.id,
      team_or_group: team,
      category_id: cat.id,
      subcategory_id: sub.id,
    });
    await enrolHeadshot(browser, subject, join(shots, file));
    byName[name] = subject;
  }
  return { org, category: cat, team: sub, people: byName };
}
