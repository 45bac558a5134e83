// One photo of the queue with every face found in it framed over the preview.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../core/invoke";
import { usePhotoImage } from "../../review/preview";
import { badgeLabel, folderAndFile, percent, percentOneDecimal, sourceTone, type ReviewFace } from "../../review/rules";
import { Modal } from "../../services/modal/Modal";
import { useToast } from "../../services/toast/ToastProvider";
import { errorText } from "../../people/model";
import { topCandidates } from "./topCandidates";
import { labelPlacement } from "../../review/labelPlacement";

interface FaceDetection {
  id: number;
  photo_id: number;
  bbox_x: number;
  bbox_y: number;
  bbox_w: number;
  bbox_h: number;
  quality: number | null;
  matched_subject_id: number | null;
  match_confidence: number | null;
  match_source: string;
}

interface SubjectInfo {
  id: number;
  display_name: string;
  external_id: string;
}

export function PhotoDialog(props: { face: ReviewFace; onClose: () => void }) {
  const { face } = props;
  const { showToast } = useToast();
  const [faces, setFaces] = useState<FaceDetection[] | null>(null);
  const [subjects, setSubjects] = useState<Map<number, SubjectInfo>>(new Map());
  const [highlight, setHighlight] = useState<number | null>(face.id);
  const image = usePhotoImage(face.photo_path, true);
  const TopCandidates = topCandidates();
  const frameRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      const list = await invoke<FaceDetection[]>("processing_list_face_detections", { photoId: face.photo_id });
      const ids = [...new Set(list.map((f) => f.matched_subject_id).filter((id): id is number => id !== null))];
      const found = await Promise.all(ids.map((id) => invoke<SubjectInfo>("subjects_get", { id })));
      return { list, found };
    })().then(
      ({ list, found }) => {
        if (!live) return;
        setFaces(list);
        setSubjects(new Map(found.filter(Boolean).map((s) => [s.id, s])));
      },
      (err) => {
        if (!live) return;
        setFaces([]);
        showToast(`Photo load failed: ${errorText(err)}`, "error");
      },
    );
    return () => {
      live = false;
    };
  }, [face.photo_id, showToast]);

  const title = (f: FaceDetection) => {
    const name = f.matched_subject_id !== null ? subjects.get(f.matched_subject_id)?.display_name : undefined;
    const base = name ?? `face ${f.id}`;
    return f.match_confidence !== null ? `${base} · ${percent(f.match_confidence)}` : base;
  };
  const toggle = (id: number) => setHighlight((h) => (h === id ? null : id));
  const list = faces ?? [];
  const ordered = [...list.filter((f) => f.id !== highlight), ...list.filter((f) => f.id === highlight)];
  const file = folderAndFile(face.photo_path).file;

  return (
    <Modal
      title={file || "Photo"}
      onClose={props.onClose}
      className="vyn-photo-dialog"
      actions={
        <button type="button" onClick={props.onClose}>
          Close
        </button>
      }
    >
      <p className="vyn-muted">
        {faces === null ? "Loading…" : `${list.length} face${list.length === 1 ? "" : "s"} detected`}
      </p>
      <div className="vyn-photo-frame" ref={frameRef}>
        {image && (
          <div className="vyn-photo-fit" style={{ aspectRatio: `${image.width} / ${image.height}` }}>
            <img src={image.url} alt="" draggable={false} />
            {ordered.map((f) => (
              <button
                key={f.id}
                type="button"
                className={`vyn-face-frame vyn-tone-${sourceTone(f.match_source)}${f.id === highlight ? " vyn-highlight" : ""}`}
                style={{
                  left: `${f.bbox_x * 100}%`,
                  top: `${f.bbox_y * 100}%`,
                  width: `${f.bbox_w * 100}%`,
                  height: `${f.bbox_h * 100}%`,
                }}
                title={title(f)}
                onClick={() => toggle(f.id)}
              >
                <span className={`vyn-face-frame-label${labelPlacement(f)}`}>
                  {f.match_source} · {title(f)}
                </span>
              </button>
            ))}
          </div>
        )}
      </div>
      <table className="vyn-photo-faces">
        <thead>
          <tr>
            <th>Face</th>
            <th>Match</th>
            <th>Source</th>
            <th>Conf</th>
            <th>Quality</th>
            <th>Inspect</th>
          </tr>
        </thead>
        <tbody>
          {list.map((f, i) => {
            const s = f.matched_subject_id !== null ? subjects.get(f.matched_subject_id) : undefined;
            return (
              <tr key={f.id} className={f.id === highlight ? "vyn-highlight" : ""} onClick={() => toggle(f.id)}>
                <td>#{i + 1}</td>
                <td>
                  {s ? (
                    <>
                      {s.display_name} <small className="vyn-muted">{s.external_id}</small>
                    </>
                  ) : (
                    <i>none</i>
                  )}
                </td>
                <td>{badgeLabel(f.match_source)}</td>
                <td>{percentOneDecimal(f.match_confidence)}</td>
                <td>{f.quality === null ? "—" : f.quality.toFixed(2)}</td>
                <td onClick={(e) => e.stopPropagation()}>
                  <TopCandidates detectionId={f.id} />
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </Modal>
  );
}
