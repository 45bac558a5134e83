// The rail's "Crop" section: aspect, straighten and grid controls.
import { RATIO_CHOICES, angleToSlider, ratioLabel, sliderToAngle } from "./cropGeometry";
import type { CropPanel, GridChoice } from "./useCropPanel";

export const AUTO_TITLE = "Find a horizon or vertical automatically and level to it";
export const LINE_TITLE =
  "Drag a line on the photo along something that should be level or plumb — the photo rotates to match";

export function autoLabel(crop: CropPanel): string {
  return crop.finding ? "Finding…" : crop.snapshot ? "Undo straighten" : "Auto straighten";
}

export function CropSection({
  crop,
  open,
  onToggle,
  boxShown,
  onShowBox,
}: {
  crop: CropPanel;
  open: boolean;
  onToggle: () => void;
  boxShown: boolean;
  onShowBox: () => void;
}) {
  const drawing = crop.rect.x < 0.001 && crop.rect.y < 0.001 && crop.rect.w > 0.999 && crop.rect.h > 0.999 && crop.angle === 0;
  const dims = crop.dims;
  const photoWide = dims ? dims.w >= dims.h : crop.orientation === "landscape";
  const mismatch = dims && dims.w !== dims.h && photoWide !== (crop.orientation === "landscape");
  const a = Number(crop.custom.w);
  const b = Number(crop.custom.h);
  const big = Math.max(a, b);
  const small = Math.min(a, b);
  const grids: [GridChoice, string][] = [
    ["thirds", "3 × 3"],
    ["fine", "10 × 10"],
    ["fine20", "20 × 20"],
  ];
  return (
    <section className="edit-group edit-crop">
      <header>
        <button type="button" className="edit-group-head" onClick={onToggle}>
          {open ? "▾" : "▸"} Crop{!open && (crop.stored || crop.dirty()) ? " (1)" : ""}
        </button>
        {!boxShown && (
          <button type="button" title="Put the crop box back on the photo (C or E)" onClick={onShowBox}>
            Show crop box
          </button>
        )}
      </header>
      {open && (
        <>
          <div
            className="edit-sub"
            title={
              (drawing
                ? "Drag across the photo to draw the crop: wide for landscape, tall for portrait."
                : "Drag inside the crop to move it. Pull an edge or corner to resize.") +
              " Press Enter to apply. The original file is never changed."
            }
          >
            Aspect
          </div>
          <div className="edit-switch">
            <button
              type="button"
              aria-pressed={crop.orientation === "landscape"}
              title="Read every ratio wide — 5 : 4 means 5 wide by 4 high (X toggles)"
              onClick={() => crop.orientation !== "landscape" && crop.toggleOrientation()}
            >
              Landscape
            </button>
            <button
              type="button"
              aria-pressed={crop.orientation === "portrait"}
              title="Read every ratio tall — 4 : 5 means 4 wide by 5 high (X toggles)"
              onClick={() => crop.orientation !== "portrait" && crop.toggleOrientation()}
            >
              Portrait
            </button>
          </div>
          {mismatch && (
            <div className="vyn-muted">
              This photo is {photoWide ? "wide" : "tall"}, but ratios are set to{" "}
              {crop.orientation === "portrait" ? "Portrait" : "Landscape"}. Press X to switch.
            </div>
          )}
          <div className="edit-ratios">
            {RATIO_CHOICES.map((c) => (
              <button key={c} type="button" aria-pressed={crop.choice === c} onClick={() => crop.choose(c)}>
                {ratioLabel(c, crop.orientation)}
              </button>
            ))}
          </div>
          {crop.choice === "custom" && (
            <div className="edit-custom">
              <input
                type="number"
                min={1}
                step={1}
                aria-label="Ratio width"
                value={crop.custom.w}
                onChange={(e) => crop.setCustom({ ...crop.custom, w: e.target.value })}
              />
              :
              <input
                type="number"
                min={1}
                step={1}
                aria-label="Ratio height"
                value={crop.custom.h}
                onChange={(e) => crop.setCustom({ ...crop.custom, h: e.target.value })}
              />
              {a > 0 && b > 0 && (
                <div className="vyn-muted">
                  Crops {crop.orientation === "landscape" ? big : small} wide ×{" "}
                  {crop.orientation === "landscape" ? small : big} high
                </div>
              )}
            </div>
          )}
          <div
            className="edit-sub"
            title="You can also drag the dimmed area around the crop to rotate freely. The crop shrinks so nothing outside the photo shows."
          >
            Straighten
          </div>
          <div className="edit-straighten">
            <input
              type="range"
              aria-label="Straighten"
              min={-100}
              max={100}
              step={0.25}
              value={angleToSlider(crop.angle)}
              onChange={(e) => crop.applyAngle(sliderToAngle(Number(e.target.value)))}
              onKeyDown={(e) => {
                if (e.key !== "ArrowUp" && e.key !== "ArrowDown") return;
                e.preventDefault();
                crop.nudgeAngle(e.key === "ArrowUp" ? 0.1 : -0.1);
              }}
            />
            <span className="edit-angle">{crop.angle.toFixed(1)}°</span>
            <button
              type="button"
              title="Reset rotation to 0"
              style={{ visibility: crop.angle === 0 ? "hidden" : "visible" }}
              onClick={() => crop.applyAngle(0)}
            >
              0°
            </button>
          </div>
          <div className="edit-row">
            <button type="button" title={AUTO_TITLE} disabled={crop.finding} onClick={() => void crop.autoStraighten()}>
              {autoLabel(crop)}
            </button>
            <button
              type="button"
              title={LINE_TITLE}
              aria-pressed={crop.lineTool}
              onClick={() => {
                // The line is drawn over the whole photo, on the crop side.
                if (!crop.lineTool) onShowBox();
                crop.setLineTool(!crop.lineTool);
              }}
            >
              {crop.lineTool ? "Straighten line: on" : "Straighten with a line"}
            </button>
          </div>
          <div className="edit-sub">Grid</div>
          <div className="edit-row">
            {grids.map(([g, label]) => (
              <button key={g} type="button" aria-pressed={crop.grid === g} onClick={() => crop.setGrid(g)}>
                {label}
              </button>
            ))}
          </div>
        </>
      )}
    </section>
  );
}
