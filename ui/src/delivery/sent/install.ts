import { setBrowseHooks } from "../../screens/browse/browseHooks";
import { SentViewControl } from "./SentViewControl";

export function installSentView(): void {
  setBrowseHooks({ SentView: SentViewControl });
}
