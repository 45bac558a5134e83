import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const DiagnosticsScreen = () => <ScreenPlaceholder name="Diagnostics" />;
