import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const OrganizationScreen = () => (
  <ScreenPlaceholder name="Organization" />
);
export const SubjectsScreen = () => <ScreenPlaceholder name="Tagwise People" />;
export const SubjectsCsvScreen = () => (
  <ScreenPlaceholder name="Subjects CSV import" />
);
