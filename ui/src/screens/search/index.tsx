import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const SearchScreen = () => <ScreenPlaceholder name="Search" />;
