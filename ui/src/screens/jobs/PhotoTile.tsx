// One photo of a job grid: its rendered thumbnail (hidden when there is
// none), then whatever the screen adds below it.
import { useRef, useState, type ReactNode } from "react";
import { useTileThumbnail } from "../../core/photoThumbs";

export function PhotoTile(props: {
  path: string;
  title?: string;
  selected?: boolean;
  onClick: (e: React.MouseEvent) => void;
  children?: ReactNode;
  photoId: number;
}) {
  const tile = useRef<HTMLButtonElement>(null);
  const url = useTileThumbnail(props.path, tile);
  const [broken, setBroken] = useState<string | null>(null);
  return (
    <button
      ref={tile}
      type="button"
      className={`vyn-photo-tile${props.selected ? " vyn-selected" : ""}`}
      aria-pressed={props.selected}
      title={props.title}
      data-photo-id={props.photoId}
      onClick={props.onClick}
    >
      <span className="vyn-photo-frame">
        {url && broken !== url && (
          <img src={url} alt="" loading="lazy" onError={() => setBroken(url)} />
        )}
      </span>
      {props.children}
    </button>
  );
}
