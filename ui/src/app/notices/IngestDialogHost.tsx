import { useEffect, useRef, useState, type ComponentType } from "react";
import { showNewestHiddenRun } from "../../ingest/hiddenRuns";
import { invoke } from "../../core/invoke";
import { onWindowEvent } from "../../core/windowBus";
import { Modal } from "../../services/modal/Modal";
import {
  ingestAutoOnInsert,
  openIngest,
  type IngestDialogEntry,
} from "./ingestDialogs";

export interface IngestDialogProps {
  source: string | null;
  autoStart: boolean;
  onStarted: () => void;
  onClose: () => void;
}

// Stands in for the ingest dialog until the ingest screens install theirs.
function IngestPlaceholder({ source, onClose }: IngestDialogProps) {
  return (
    <Modal title="Ingest" onClose={onClose}>
      {source && <p>{source}</p>}
    </Modal>
  );
}

let IngestDialog: ComponentType<IngestDialogProps> = IngestPlaceholder;

export function setIngestDialogComponent(
  component: ComponentType<IngestDialogProps> | null,
): void {
  IngestDialog = component ?? IngestPlaceholder;
}

const newKey = () =>
  globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;

export function IngestDialogHost() {
  const [entries, setEntries] = useState<IngestDialogEntry[]>([]);
  const current = useRef(entries);
  current.current = entries;
  useEffect(
    () =>
      onWindowEvent<{ source?: unknown } | null>("vyn:ingest-open", (d) => {
        const source =
          typeof d?.source === "string" && d.source ? d.source : null;
        const open = (autoStart: boolean) =>
          setEntries((list) => openIngest(list, source, autoStart, newKey));
        if (!source) {
          const all = current.current;
          // Every dialog is running: bring back the newest hidden one.
          if (all.length > 0 && all.every((e) => e.started) && showNewestHiddenRun()) return;
          open(false);
          return;
        }
        invoke("settings_get", { key: "ingest_auto_on_insert" })
          .then((v) => open(ingestAutoOnInsert(v)))
          .catch(() => open(false));
      }),
    [],
  );
  const remove = (key: string) =>
    setEntries((list) => list.filter((e) => e.key !== key));
  return (
    <>
      {entries.map((e) => (
        <IngestDialog
          key={e.key}
          source={e.initialSource}
          autoStart={e.autoStart}
          onStarted={() =>
            setEntries((list) =>
              list.map((x) => (x.key === e.key ? { ...x, started: true } : x)),
            )
          }
          onClose={() => remove(e.key)}
        />
      ))}
    </>
  );
}
