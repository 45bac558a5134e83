import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const HelpScreen = () => <ScreenPlaceholder name="Help" />;
