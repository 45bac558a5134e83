// The Shotmark tab of Settings: the same set list as /shotmark.
import { ShotmarkList } from "../shotmark/ShotmarkList";

export function ShotmarkTab() {
  return <ShotmarkList inSettings />;
}
