import { ScreenPlaceholder } from "../../app/ScreenPlaceholder";

export const CatalogScreen = () => <ScreenPlaceholder name="Catalog" />;
