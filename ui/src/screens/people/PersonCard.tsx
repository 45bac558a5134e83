// One person in the grid: the picture that selects, the fields edited in
// place, and the buttons that open the editor, add faces and show references.
import { useEffect, useRef, useState, type DragEvent, type MouseEvent } from "react";
import { localFileUrl } from "../../core/bridge";
import { gatedTitle, type EngineGate } from "../../engine/engineState";
import { facesBadge, type InlineField, type Subject } from "../../people/model";

function EditableText(props: {
  value: string | null;
  placeholder: string;
  className?: string;
  onSave: (text: string) => Promise<boolean>;
}) {
  const stored = props.value ?? "";
  const [text, setText] = useState(stored);
  const [flash, setFlash] = useState(false);
  const skipBlur = useRef(false);
  useEffect(() => setText(stored), [stored]);
  useEffect(() => {
    if (!flash) return;
    const t = setTimeout(() => setFlash(false), 750);
    return () => clearTimeout(t);
  }, [flash]);
  const save = async () => {
    const ok = await props.onSave(text);
    if (ok) setFlash(true);
    else setText(stored);
  };
  return (
    <input
      className={`vyn-inline ${props.className ?? ""} ${flash ? "vyn-saved" : ""}`}
      value={text}
      placeholder={props.placeholder}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          skipBlur.current = true;
          void save();
          e.currentTarget.blur();
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          skipBlur.current = true;
          setText(stored);
          e.currentTarget.blur();
        }
      }}
      onBlur={() => {
        if (skipBlur.current) {
          skipBlur.current = false;
          return;
        }
        void save();
      }}
    />
  );
}

interface CardProps {
  subject: Subject;
  count: number;
  selected: boolean;
  version: number;
  enrolling: string | null;
  engine: EngineGate;
  onPick: (e: MouseEvent) => void;
  onDragStart: (e: DragEvent) => void;
  onInline: (field: InlineField, text: string) => Promise<boolean>;
  onEdit: () => void;
  onAddFaces: () => void;
  onReferences: () => void;
}

export function PersonCard(p: CardProps) {
  const s = p.subject;
  const [broken, setBroken] = useState(false);
  const src = s.thumbnail_path
    ? localFileUrl(s.thumbnail_path) + (p.version > 0 ? `?v=${p.version}` : "")
    : null;
  useEffect(() => setBroken(false), [src]);
  return (
    <article
      className={`vyn-person-card ${p.selected ? "vyn-selected" : ""}`}
      draggable
      onDragStart={p.onDragStart}
      data-testid={`person-${s.id}`}
    >
      <div
        className="vyn-person-picture"
        title="Click to select · Ctrl-click toggles · Shift-click selects a range"
        onClick={p.onPick}
      >
        {src && !broken ? (
          <img src={src} alt="" onError={() => setBroken(true)} />
        ) : !src ? (
          <svg viewBox="0 0 64 64" aria-hidden className="vyn-person-outline">
            <circle cx="32" cy="24" r="11" />
            <path d="M10 60c2-14 11-21 22-21s20 7 22 21" />
          </svg>
        ) : null}
        <span className={`vyn-face-badge ${p.count > 0 ? "vyn-has-faces" : ""}`}>{facesBadge(p.count)}</span>
      </div>
      <div className="vyn-person-fields">
        <div className="vyn-row">
          <EditableText value={s.display_name} placeholder="Name" onSave={(t) => p.onInline("display_name", t)} />
          {s.is_staff && <span className="vyn-staff">staff</span>}
        </div>
        <div className="vyn-row">
          <span className="vyn-mono vyn-small">{s.external_id}</span>
          <span className="vyn-jersey">
            {(s.jersey_number ?? "") !== "" && "#"}
            <EditableText
              value={s.jersey_number}
              placeholder="#"
              className="vyn-inline-short"
              onSave={(t) => p.onInline("jersey_number", t)}
            />
          </span>
        </div>
        <EditableText value={s.position} placeholder="Position" onSave={(t) => p.onInline("position", t)} />
        <EditableText value={s.team_or_group} placeholder="Team / group" onSave={(t) => p.onInline("team_or_group", t)} />
      </div>
      <footer className="vyn-person-actions">
        <button type="button" title="Edit fields and manage this person's faces" onClick={p.onEdit}>
          Edit
        </button>
        <button
          type="button"
          title={gatedTitle(p.engine, "Add more headshot photos for this subject. More angles improve match accuracy.")}
          disabled={p.enrolling !== null || p.engine.blocked}
          onClick={p.onAddFaces}
        >
          {p.enrolling ?? "+ Add faces…"}
        </button>
        {p.count > 0 && (
          <button type="button" title="View and prune the reference photos used to match this subject" onClick={p.onReferences}>
            References
          </button>
        )}
      </footer>
    </article>
  );
}
