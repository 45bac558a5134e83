import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const CloudScreen = () => <ScreenPlaceholder name="Cloud" />;
