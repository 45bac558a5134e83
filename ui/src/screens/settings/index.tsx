import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const SettingsScreen = () => <ScreenPlaceholder name="Settings" />;
