// More faces for one person: the photos chosen for them or a staged headshot
// of someone already here, and the enrolment's progress their card shows.
import { useCallback, useEffect, useState } from "react";
import { listenWhileMounted } from "../../core/events";
import { invoke } from "../../core/invoke";
import { openFileDialog } from "../../core/nativeDialogs";
import type { ToastStore } from "../../services/toast/toastStore";
import { errorText, type Subject } from "../../people/model";

const IMAGE_FILTERS = [
  { name: "All images", extensions: ["jpg", "jpeg", "jpe", "jfif", "png", "webp", "heic", "heif", "tif", "tiff"] },
  { name: "JPEG", extensions: ["jpg", "jpeg", "jpe", "jfif"] },
  { name: "PNG", extensions: ["png"] },
  { name: "WebP", extensions: ["webp"] },
  { name: "HEIC", extensions: ["heic", "heif"] },
  { name: "TIFF", extensions: ["tif", "tiff"] },
];

export function useAddFaces(showToast: ToastStore["showToast"]) {
  const [enrolling, setEnrolling] = useState<{ id: number; progress: { completed: number; total: number } | null } | null>(
    null,
  );
  const [addFaces, setAddFaces] = useState<{ subject: Subject; files: string[] } | null>(null);

  useEffect(
    () =>
      listenWhileMounted<{ completed: number; total: number }>("enroll-progress", ({ payload }) =>
        setEnrolling((e) => (e ? { ...e, progress: { completed: payload.completed, total: payload.total } } : e)),
      ),
    [],
  );

  // A headshot of someone who is already here joins their references instead.
  const addHeadshotToPerson = useCallback(
    (subjectId: number, filePath: string) => {
      invoke<Subject | null>("subjects_get", { id: subjectId }).then(
        (s) => {
          if (s) setAddFaces({ subject: s, files: [filePath] });
          else showToast("That person is no longer here — index the headshot as a new person", "error");
        },
        (err) => showToast(`Add faces failed: ${errorText(err)}`, "error"),
      );
    },
    [showToast],
  );

  const pickFaces = async (s: Subject) => {
    const chosen = await openFileDialog({ multiple: true, filters: IMAGE_FILTERS }).catch(() => null);
    const files = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    if (files.length > 0) setAddFaces({ subject: s, files });
  };

  const started = (subject: Subject) => setEnrolling({ id: subject.id, progress: null });
  const finished = () => {
    setAddFaces(null);
    setEnrolling(null);
  };

  const enrollingLabel = (id: number) =>
    enrolling?.id !== id ? null : enrolling.progress ? `${enrolling.progress.completed}/${enrolling.progress.total}…` : "Enrolling…";

  return { addFaces, addHeadshotToPerson, pickFaces, started, finished, enrollingLabel };
}
