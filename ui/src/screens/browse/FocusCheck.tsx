// Browse's Check focus control with its ▾ menu, the Soft and Sharp chips and
// the Hide/Keep/Unhide buttons of the focus filter in force.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { listen } from "../../core/bridge";
import { useEngineState } from "../../engine/engineState";
import { invoke } from "../../core/invoke";
import { raise } from "../../core/windowBus";
import { errorText } from "../../runners/env";
import { readAutoAfterIngest, saveAutoAfterIngest } from "../../runners/focusAfterIngest";
import { useToast } from "../../services/toast/ToastProvider";
import { setBrowseHooks, type FocusCheckProps } from "./browseHooks";
import {
  checkControl,
  createFocusCheckRun,
  focusCounts,
  menuRunItem,
  needsFaceStep,
  nextSharpFilter,
  nextSoftFilter,
  sharpChip,
  softChip,
  type FocusCheckRun,
  type FocusCounts,
  type RunView,
} from "./focusCheck";
import { FocusStatusButtons, useFocusRows } from "./FocusStatusButtons";
import "./focusCheck.css";
import { useMenuDismiss } from "./useMenuDismiss";

// One run for the window, so a check keeps going when Browse is left.
let pageRun: FocusCheckRun | null = null;
export function pageFocusRun(): FocusCheckRun {
  return (pageRun ??= createFocusCheckRun({ invoke: (n, a) => invoke(n, a), listen }));
}

export function installFocusCheck(): void {
  setBrowseHooks({ FocusCheck });
}

export function FocusCheck(props: FocusCheckProps) {
  return <FocusCheckControl {...props} run={pageFocusRun()} />;
}

function FocusMenu({
  run,
  view,
  counts,
  onStart,
  onClose,
}: {
  run: FocusCheckRun;
  view: RunView;
  counts: FocusCounts;
  onStart: () => void;
  onClose: () => void;
}) {
  const { showToast } = useToast();
  const [auto, setAuto] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void readAutoAfterIngest(run.invoke).then((on) => live && setAuto(on));
    return () => {
      live = false;
    };
  }, [run]);
  useMenuDismiss(onClose);

  const toggle = async () => {
    if (auto === null) return;
    const next = !auto;
    setAuto(next);
    try {
      await saveAutoAfterIngest(run.invoke, next);
    } catch (err) {
      setAuto(!next);
      showToast(`Save failed: ${errorText(err)}`, "error");
    }
  };
  const item = menuRunItem(view, counts);
  return (
    <div
      className="browse-card-menu focus-menu"
      role="menu"
      aria-label="Focus check"
      onPointerDown={(e) => e.stopPropagation()}
    >
      <strong className="focus-menu-heading">Focus check</strong>
      <p className="focus-menu-text">
        Step 1, frame focus: each whole photo is scored for blur. Step 2, face focus: it finds the
        faces and checks that they're sharp, so a sharp background can't hide a soft subject. It
        never names anyone. Naming is Tagwise, and Tagwise only runs when you start it.
      </p>
      <button
        type="button"
        role="menuitem"
        disabled={item.disabled}
        onClick={() => {
          if (item.stop) run.stop();
          else {
            onStart();
            onClose();
          }
        }}
      >
        {item.label}
      </button>
      <button
        type="button"
        role="menuitemcheckbox"
        aria-checked={auto === true}
        disabled={auto === null}
        onClick={() => void toggle()}
      >
        <span>
          {auto ? "✓ " : ""}Run after each ingest
          <span className="focus-menu-note">Same switch as Focus check in the Ingest window</span>
        </span>
      </button>
      <button
        type="button"
        role="menuitem"
        onClick={() => {
          raise("vyn:help-open", "blur-cull");
          onClose();
        }}
      >
        How focus check works
      </button>
    </div>
  );
}

export function FocusCheckControl({
  run,
  folder,
  files,
  focus,
  filter,
  onFilter,
  selected,
  shown,
}: FocusCheckProps & { run: FocusCheckRun }) {
  const { showToast } = useToast();
  const view = useSyncExternalStore(run.subscribe, run.view);
  const rows = useFocusRows(focus);
  // Without the face models a run scores the frames only: those are checked.
  const engine = useEngineState(run.invoke);
  const faces = !(engine.status === "known" && !engine.state.available);
  const counts = useMemo(
    () => focusCounts(files, rows, folder, faces),
    [files, rows, folder, faces],
  );
  const [menuOpen, setMenuOpen] = useState(false);
  useEffect(() => run.onRefresh(() => void focus.load()), [run, focus]);

  const control = checkControl(view, counts);
  const start = () =>
    void run.run(folder, { faceStep: needsFaceStep(files, folder), toast: showToast });
  const soft = softChip(counts, filter);
  const sharp = sharpChip(counts, filter);
  return (
    <span className="browse-focus" data-role="focus-check">
      <button
        type="button"
        data-role="focus-run"
        data-running={control.running || undefined}
        title={control.title}
        disabled={control.disabled}
        onClick={() => (control.running ? run.stop() : start())}
      >
        {control.label}
      </button>
      <span className="focus-menu-anchor">
        <button
          type="button"
          data-role="focus-menu"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          title="Focus check options: what it does, run after each ingest, help"
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => setMenuOpen((o) => !o)}
        >
          ▾
        </button>
        {menuOpen && (
          <FocusMenu
            run={run}
            view={view}
            counts={counts}
            onStart={start}
            onClose={() => setMenuOpen(false)}
          />
        )}
      </span>
      <button
        type="button"
        data-role="focus-soft"
        className={soft.on ? "focus-chip focus-chip-on" : "focus-chip"}
        aria-pressed={soft.on}
        title={soft.title}
        onClick={() => onFilter(nextSoftFilter(filter))}
      >
        {soft.label}
      </button>
      <button
        type="button"
        data-role="focus-sharp"
        className="focus-chip"
        aria-pressed={sharp.on}
        title={sharp.title}
        onClick={() => onFilter(nextSharpFilter(filter))}
      >
        {sharp.label}
      </button>
      <FocusStatusButtons focus={focus} filter={filter} selected={selected} shown={shown} />
    </span>
  );
}
