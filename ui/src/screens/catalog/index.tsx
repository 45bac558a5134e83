export { CatalogScreen } from "./CatalogScreen";
