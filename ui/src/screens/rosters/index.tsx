import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const RostersScreen = () => <ScreenPlaceholder name="Rosters" />;
export const RosterScreen = () => <ScreenPlaceholder name="Roster" />;
export const ShotmarkScreen = () => <ScreenPlaceholder name="Shotmark" />;
