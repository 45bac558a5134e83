import { setBrowseHooks } from "../../screens/browse/browseHooks";
import { liveSends } from "./liveSends";
import { SentViewControl } from "./SentViewControl";

export function installSentView(): void {
  setBrowseHooks({ SentView: SentViewControl, liveSends });
}
