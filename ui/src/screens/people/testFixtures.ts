// Rows for the tests of the people screens.
import type { Subject } from "../../people/model";

export function subject(id: number, name: string, extra: Partial<Subject> = {}): Subject {
  return {
    id,
    external_id: `P${id}`,
    display_name: name,
    organization_id: 1,
    grade_or_year: null,
    team_or_group: null,
    is_staff: false,
    notes: null,
    category_id: null,
    subcategory_id: null,
    thumbnail_path: null,
    jersey_number: null,
    position: null,
    reference: null,
    ...extra,
  };
}
