// Records as the job and processing commands answer them, for the tests.
import { subject } from "../people/testFixtures";
import type { JobPhoto, JobRecord, Organization, StatusCounts } from "../../jobs/model";

export { subject };

export function job(over: Partial<JobRecord> = {}): JobRecord {
  return {
    id: 1,
    external_id: "J-1",
    name: "Spring Finals",
    organization_id: 10,
    shoot_date: null,
    status: "active",
    source_folder: null,
    notes: null,
    stamp_templates: null,
    aws_enabled: false,
    ...over,
  };
}

export function organization(over: Partial<Organization> = {}): Organization {
  return {
    id: 10,
    name: "Riverside FC",
    org_type: null,
    notes: null,
    stamp_templates: null,
    created_at: "",
    updated_at: "",
    cloud_client_id: null,
    ...over,
  };
}

export function photos(statuses: string[], jobId = 1): JobPhoto[] {
  return statuses.map((status, i) => ({
    id: 100 + i,
    job_id: jobId,
    file_path: `/photos/IMG_${String(i).padStart(4, "0")}.jpg`,
    status,
  }));
}

export function countsOf(list: JobPhoto[]): StatusCounts {
  const c: StatusCounts = {
    total: list.length,
    pending: 0,
    matched: 0,
    embedded: 0,
    unmatched: 0,
    error: 0,
    skipped: 0,
  };
  for (const p of list)
    if (p.status in c && p.status !== "total") (c as unknown as Record<string, number>)[p.status]++;
  return c;
}
