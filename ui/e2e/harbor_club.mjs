// The club the face-matching window tests work with: Harbor Club, its people
// Ada Lane (HC-1) and Bo Marsh (HC-2), and their job "Harbor final".
import { call } from "./harness.mjs";
import { addPerson } from "./person.mjs";

export async function harborClub(browser) {
  const org = await call(browser, "organizations_create", { payload: { name: "Harbor Club", org_type: null, notes: null } });
  const person = (external_id, display_name) =>
    addPerson(browser, { external_id, display_name, organization_id: org.id });
  const ada = await person("HC-1", "Ada Lane");
  const bo = await person("HC-2", "Bo Marsh");
  return { org, ada, bo };
}

// The job with both people assigned, each stamped with their name.
export async function harborFinal(browser, { org, ada, bo }) {
  const job = await call(browser, "jobs_create", {
    payload: { external_id: "HC-J1", name: "Harbor final", organization_id: org.id, shoot_date: null, source_folder: null, notes: null },
  });
  await call(browser, "assignments_create_bulk", {
    jobId: job.id,
    items: [ada, bo].map((s) => ({ job_id: job.id, subject_id: s.id, stamp_value: s.display_name, secondary_code: null })),
  });
  return job;
}
