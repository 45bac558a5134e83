import { setBrowseHooks } from "../screens/browse/browseHooks";
import { TagwisePanel } from "./TagwisePanel";

export function installTagwisePanel(): void {
  setBrowseHooks({ TagwisePanel });
}
