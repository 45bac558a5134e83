// /shotmark: the Shotmark sets on a page of their own.
import { ShotmarkList } from "./ShotmarkList";

export function ShotmarkScreen() {
  return (
    <div className="vyn-page shotmark-page" data-screen="Shotmark">
      <ShotmarkList />
    </div>
  );
}
