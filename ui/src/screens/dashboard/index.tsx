import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const DashboardScreen = () => <ScreenPlaceholder name="Dashboard" />;
