// The pieces of the gallery browser: a grid tile with its picture's one
// retry, the folder tree's rows, and the photos' right-click menu.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { cloudImageUrl, cloudResizerUrl } from "../../cloud/imageAddress";
import type { CloudGallery, CloudPhoto } from "../../cloud/types";
import { keepInside } from "../../services/modal/Modal";
import { extensionLabel, menuCountLabel, namedPeople, peopleLabel, photoName, TILE_WIDTH } from "./browser";
import { folderName, galleryTitle, type FolderNode } from "./galleryTree";

export function Tile(props: {
  photo: CloudPhoto;
  host: string;
  selected: boolean;
  galleryLabel: string | null;
  onClick: (e: ReactMouseEvent) => void;
  onOpen: () => void;
  onMenu: (e: ReactMouseEvent) => void;
}) {
  const p = props.photo;
  // Until the photo host is known nothing is fetched: a bare key would load from the page's own origin.
  const first = props.host
    ? cloudImageUrl(props.host, p.photo_url, TILE_WIDTH, { updatedAt: p.updated_at, variantToken: p.variant_token })
    : null;
  const [stage, setStage] = useState(0);
  useEffect(() => setStage(0), [first]);
  const retry = props.host ? cloudResizerUrl(props.host, p.photo_url, TILE_WIDTH) : null;
  const src = stage === 0 ? first : stage === 1 ? retry : null;
  const people = peopleLabel(namedPeople(p));
  const pending = p.pending_matches ?? 0;
  return (
    <div
      className={props.selected ? "vyn-cloud-tile vyn-cloud-tile-selected" : "vyn-cloud-tile"}
      role="gridcell"
      aria-selected={props.selected}
      data-photo-id={p.photo_id}
      onClick={props.onClick}
      onDoubleClick={props.onOpen}
      onContextMenu={props.onMenu}
    >
      <div className="vyn-cloud-tile-image">
        {src ? (
          <img src={src} alt="" draggable={false} loading="lazy" onError={() => setStage((s) => (s === 0 && first ? 1 : 2))} />
        ) : (
          <div className="vyn-cloud-tile-fallback">
            <strong>{extensionLabel(p)}</strong>
            <span>preview not ready</span>
          </div>
        )}
        {pending > 0 && <span className="vyn-cloud-pending">{pending} pending</span>}
      </div>
      <div className="vyn-cloud-tile-name" title={photoName(p)}>
        {photoName(p)}
      </div>
      {props.galleryLabel && <div className="vyn-cloud-tile-meta">{props.galleryLabel}</div>}
      {people && <div className="vyn-cloud-tile-meta">{people}</div>}
      {p.width && p.height ? (
        <div className="vyn-cloud-tile-meta">
          {p.width}×{p.height}
        </div>
      ) : null}
    </div>
  );
}

export function FolderBranch(props: {
  node: FolderNode;
  expanded: Set<string>;
  current: string | null;
  onToggle: (id: string) => void;
  onOpen: (g: CloudGallery) => void;
}) {
  const { node } = props;
  const open = props.expanded.has(node.folder.folder_id);
  return (
    <li>
      <button
        type="button"
        className="vyn-cloud-folder"
        aria-expanded={open}
        data-folder-id={node.folder.folder_id}
        onClick={() => props.onToggle(node.folder.folder_id)}
      >
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {folderName(node.folder)}
        <span className="vyn-cloud-count">{node.count}</span>
      </button>
      {open && (
        <ul>
          {node.folders.map((n) => (
            <FolderBranch key={n.folder.folder_id} {...props} node={n} />
          ))}
          {node.galleries.map((g) => (
            <GalleryItem key={g.gallery_id} gallery={g} current={props.current} onOpen={props.onOpen} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function GalleryItem(props: { gallery: CloudGallery; current: string | null; onOpen: (g: CloudGallery) => void }) {
  const g = props.gallery;
  return (
    <li>
      <button
        type="button"
        className="vyn-cloud-gallery"
        aria-current={props.current === g.gallery_id ? "true" : undefined}
        data-gallery-id={g.gallery_id}
        onClick={() => props.onOpen(g)}
      >
        {galleryTitle(g)}
        {(g.photo_count ?? 0) > 0 && <span className="vyn-cloud-count">{g.photo_count}</span>}
      </button>
    </li>
  );
}

export function PhotoMenu(props: {
  x: number;
  y: number;
  count: number;
  mayDownload: boolean;
  mayManage: boolean;
  onClose: () => void;
  onPreview: () => void;
  onEdit: () => void;
  onDownload: () => void;
  onDelete: () => void;
  onSelectAll: () => void;
  onDeselect: () => void;
}) {
  const { onClose } = props;
  useEffect(() => {
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent && e.key !== "Escape") return;
      onClose();
    };
    // On the next turn, so the right-click that opened the menu does not close it.
    const timer = setTimeout(() => {
      window.addEventListener("pointerdown", close);
      window.addEventListener("keydown", close);
    }, 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("pointerdown", close);
      window.removeEventListener("keydown", close);
    };
  }, [onClose]);
  // Opened at the pointer, then moved back inside the window where it would
  // run past an edge, before it is painted.
  const box = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState({ left: props.x, top: props.y });
  const { x, y } = props;
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const shift = keepInside({ x: 0, y: 0 }, { left: x, top: y, width, height }, window.innerWidth, window.innerHeight);
    setAt({ left: x + shift.x, top: y + shift.y });
  }, [x, y, props.count, props.mayDownload, props.mayManage]);
  const act = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <div
      ref={box}
      className="vyn-cloud-menu"
      role="menu"
      style={{ left: at.left, top: at.top }}
      onPointerDown={(e) => e.stopPropagation()}
    >
      <button type="button" role="menuitem" onClick={act(props.onPreview)}>
        Preview <kbd>Space</kbd>
      </button>
      <button type="button" role="menuitem" onClick={act(props.onEdit)}>
        Edit metadata <kbd>i</kbd>
      </button>
      {props.mayDownload && (
        <button type="button" role="menuitem" onClick={act(props.onDownload)}>
          {menuCountLabel("Download", props.count, false)}
        </button>
      )}
      {props.mayManage && (
        <button type="button" role="menuitem" onClick={act(props.onDelete)}>
          {menuCountLabel("Delete", props.count, true)}
        </button>
      )}
      <button type="button" role="menuitem" onClick={act(props.onSelectAll)}>
        Select all
      </button>
      <button type="button" role="menuitem" onClick={act(props.onDeselect)}>
        Deselect all
      </button>
    </div>
  );
}
