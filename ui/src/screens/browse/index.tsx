import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const BrowseScreen = () => <ScreenPlaceholder name="Browse" />;
