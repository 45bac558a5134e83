import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const ReportsScreen = () => <ScreenPlaceholder name="Reports" />;
