import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const MetadataScreen = () => <ScreenPlaceholder name="Metadata" />;
