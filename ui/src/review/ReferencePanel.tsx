// "Faces & references": the reference photos a person is matched against,
// with the main photo of the People grid and a way to add more.
import { useCallback, useEffect, useState } from "react";
import { localFileUrl } from "../core/bridge";
import { invoke } from "../core/invoke";
import { errorText } from "../people/model";
import { confirmDialog, openFileDialog } from "../core/nativeDialogs";
import { gatedTitle, useEngineGate } from "../engine/engineState";
import type { SubjectReferencePanelProps } from "../screens/people/reviewPanels";
import { useToast } from "../services/toast/ToastProvider";
import { AddFacesFlow } from "./AddFacesFlow";
import { FaceCrop } from "./FaceCrop";
import { PreviewImage } from "./PreviewImage";
import { alternateBox, CARD_MARGINS, referenceCaption, type SubjectReference } from "./rules";
import "./review.css";

interface SupportedFormats {
  decodable: string[];
  metadata_only: string[];
  raw: string[];
}

export function ReferencePanel({ subject, onChanged }: SubjectReferencePanelProps) {
  const { showToast } = useToast();
  const [refs, setRefs] = useState<SubjectReference[] | null>(null);
  const [busyCard, setBusyCard] = useState<number | null>(null);
  const [adding, setAdding] = useState<string[] | null>(null);
  const [picking, setPicking] = useState(false);
  const engine = useEngineGate();
  const [main, setMain] = useState<string | null>(subject.thumbnail_path);
  const [version, setVersion] = useState(0);

  const load = useCallback(() => {
    let live = true;
    invoke<SubjectReference[]>("processing_list_subject_embeddings", { subjectId: subject.id }).then(
      (list) => live && setRefs(list ?? []),
      (err) => {
        if (!live) return;
        setRefs([]);
        showToast(`Faces load failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [subject.id, showToast]);

  useEffect(() => {
    setRefs(null);
    setMain(subject.thumbnail_path);
    return load();
  }, [load, subject.thumbnail_path]);

  const addFaces = async () => {
    setPicking(true);
    try {
      let formats: SupportedFormats;
      try {
        formats = await invoke<SupportedFormats>("formats_supported");
      } catch (err) {
        showToast(`Could not read supported formats: ${errorText(err)}`, "error");
        return;
      }
      const chosen = await openFileDialog({
        multiple: true,
        filters: [{ name: "Images", extensions: formats.decodable }],
      }).catch(() => null);
      const files = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (files.length > 0) setAdding(files);
    } finally {
      setPicking(false);
    }
  };

  const remove = async (r: SubjectReference) => {
    if (!(await confirmDialog("Remove this reference photo from the matching pool?"))) return;
    setBusyCard(r.id);
    try {
      await invoke("processing_delete_subject_embedding", { embeddingId: r.id });
      setRefs((list) => (list ?? []).filter((x) => x.id !== r.id));
      showToast("Reference removed", "success");
      onChanged();
    } catch (err) {
      showToast(`Delete failed: ${errorText(err)}`, "error");
    } finally {
      setBusyCard(null);
    }
  };

  const makeMain = async (r: SubjectReference) => {
    setBusyCard(r.id);
    try {
      const path = await invoke<string>("processing_set_subject_main_face", {
        subjectId: subject.id,
        embeddingId: r.id,
      });
      setMain(path);
      setVersion((v) => v + 1);
      showToast("Main photo updated", "success");
      onChanged();
    } catch (err) {
      showToast(`Set main failed: ${errorText(err)}`, "error");
    } finally {
      setBusyCard(null);
    }
  };

  return (
    <section className="vyn-ref-panel" data-panel="SubjectReferencePanel">
      <header className="vyn-ref-header">
        <h4>Faces &amp; references</h4>
        <button
          type="button"
          title={gatedTitle(engine, "Add more headshot photos for this person. More angles improve match accuracy.")}
          disabled={picking || adding !== null || engine.blocked}
          onClick={() => void addFaces()}
        >
          {picking || adding !== null ? "Adding…" : "+ Add faces…"}
        </button>
      </header>
      <div className="vyn-ref-main">
        <div className="vyn-ref-main-box">
          {main ? (
            <img src={localFileUrl(main) + (version > 0 ? `?v=${version}` : "")} alt="" />
          ) : (
            <span className="vyn-muted">no photo</span>
          )}
        </div>
        <p>
          <strong>Main photo</strong> — shown on the People grid. Pick any reference below and select{" "}
          <strong>Set as main</strong> to replace it. Each reference is one photo Tagwise compares incoming faces
          against; remove anything that looks wrong — bad references pull matches away from the right person.
        </p>
      </div>
      {refs === null ? (
        <p className="vyn-muted">Loading references…</p>
      ) : refs.length === 0 ? (
        <p className="vyn-muted">
          No reference photos. Use "+ Add faces…" or index a headshot to populate this person.
        </p>
      ) : (
        <div className="vyn-ref-grid">
          {refs.map((r) => (
            <ReferenceCard
              key={r.id}
              reference={r}
              busy={busyCard === r.id}
              onMain={() => void makeMain(r)}
              onDelete={() => void remove(r)}
            />
          ))}
        </div>
      )}
      {adding && (
        <AddFacesFlow
          subject={subject}
          files={adding}
          onStart={() => undefined}
          onDone={() => {
            setAdding(null);
            load();
            onChanged();
          }}
        />
      )}
    </section>
  );
}

function ReferenceCard(props: {
  reference: SubjectReference;
  busy: boolean;
  onMain: () => void;
  onDelete: () => void;
}) {
  const r = props.reference;
  const box = alternateBox(r);
  let picture;
  if (r.thumb_path) picture = <img src={localFileUrl(r.thumb_path)} alt="" />;
  else if (box && r.photo_path)
    picture = <FaceCrop path={r.photo_path} box={box} margins={CARD_MARGINS} width={200} height={200} />;
  // An alternate's source text names a detection, not a file.
  else if (r.source_image_path && !r.source_image_path.startsWith("alternate:"))
    picture = <PreviewImage path={r.source_image_path} />;
  else picture = <span className="vyn-muted">no source image</span>;
  return (
    <div className="vyn-ref-card" data-reference={r.id}>
      {picture}
      <span className="vyn-badge">{r.detection_id !== null ? "Alternate" : "Headshot"}</span>
      <div>{referenceCaption(r)}</div>
      {r.quality_score !== null && <small className="vyn-muted">quality {r.quality_score.toFixed(2)}</small>}
      <div className="vyn-ref-actions">
        <button
          type="button"
          title="Use this face as the main photo on the People grid"
          disabled={props.busy}
          onClick={props.onMain}
        >
          Set as main
        </button>
        <button type="button" disabled={props.busy} onClick={props.onDelete}>
          Delete
        </button>
      </div>
    </div>
  );
}
