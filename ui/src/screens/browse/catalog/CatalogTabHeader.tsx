// The catalog tab's header line: sidebar toggle, scope and the drive's state.
import { useEffect, useState } from "react";
import { invoke } from "../../../core/bridge";
import type { CatalogVolume } from "../../catalog/types";
import { ALL_SCOPE, sameScope, type CatalogScope } from "./types";
import "./catalogSide.css";

export const HEADER_POLL_MS = 5_000;

export interface CatalogTabHeaderProps {
  scope: CatalogScope;
  sideShown: boolean;
  onToggleSide: () => void;
}

export function scopeTitle(scope: CatalogScope): string {
  return "Catalog · " + (sameScope(scope, ALL_SCOPE) ? "All cataloged photos" : scope.label);
}

export function CatalogTabHeader({ scope, sideShown, onToggleSide }: CatalogTabHeaderProps) {
  const drive = scope.volumeId ?? scope.folderVolumeId;
  // Unknown (no line) until a poll has found the drive.
  const [online, setOnline] = useState<boolean | null>(null);
  useEffect(() => {
    setOnline(null);
    if (drive === null) return;
    let live = true;
    // A failed poll keeps the line as it was.
    const poll = () =>
      void invoke<CatalogVolume[]>("catalog_volumes").then(
        (list) => {
          if (!live) return;
          const v = Array.isArray(list) ? list.find((x) => x.id === drive) : undefined;
          setOnline(v ? v.is_online : null);
        },
        () => {},
      );
    poll();
    const timer = setInterval(poll, HEADER_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [drive]);

  return (
    <div className="catalog-tab-header">
      <button
        type="button"
        className="browse-side-toggle"
        title={sideShown ? "Hide catalog list" : "Show catalog list"}
        aria-pressed={sideShown}
        onClick={onToggleSide}
      >
        ☰
      </button>
      <span className="catalog-tab-title">{scopeTitle(scope)}</span>
      {drive !== null && online !== null && (
        <span className={"catalog-tab-drive" + (online ? " online" : "")}>
          {online ? "Drive connected — full-res available" : "Drive offline — previews only"}
        </span>
      )}
      <span className="catalog-tab-note">Removing from the catalog never touches files on your drives.</span>
    </div>
  );
}
