// The dialog's After section: what happens once the copy is done, and
// whether the next card starts by itself.
import type { IngestOptions } from "../../ingest/options";
import type { SetOption } from "./IngestSources";

const AUTO_TITLE =
  "Next time a card is inserted, start copying with these settings right away instead of showing this window. " +
  "Turn it off again here, from File › Ingest from card….";

export function IngestAfter({
  options,
  option,
  cardNames,
  autoSetting,
  onAuto,
}: {
  options: IngestOptions;
  option: SetOption;
  cardNames: string[];
  autoSetting: boolean | null;
  onAuto: (on: boolean) => void;
}) {
  return (
    <section className="ingest-after" aria-label="After">
      <strong>After</strong>
      <label>
        <input type="checkbox" checked={options.openDest} onChange={(e) => option("openDest", e.target.checked)} /> Open destination in Browse{" "}
        <span className="vyn-muted">· jumps to the ingested folder</span>
      </label>
      {cardNames.length > 0 && (
        <label>
          <input type="checkbox" checked={options.eject} onChange={(e) => option("eject", e.target.checked)} />{" "}
          {cardNames.length > 1 ? "Eject cards" : "Eject card"} <span className="vyn-muted">· {cardNames.join(", ")}</span>
        </label>
      )}
      <label title={AUTO_TITLE}>
        <input type="checkbox" checked={autoSetting === true} onChange={(e) => onAuto(e.target.checked)} /> Next time, start automatically{" "}
        <span className="vyn-muted">· on card insert, with these settings</span>
      </label>
    </section>
  );
}
