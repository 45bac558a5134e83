import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const ReviewScreen = () => <ScreenPlaceholder name="Review" />;
