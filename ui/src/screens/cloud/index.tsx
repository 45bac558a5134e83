export { CloudScreen } from "./CloudScreen";
