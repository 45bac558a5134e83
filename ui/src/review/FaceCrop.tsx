// A face cut out of its photo's preview, scaled into a fixed frame.
import { useRef } from "react";
import { cropPlacement, type Margins, type Rect } from "./rules";
import { useInView, usePhotoImage } from "./preview";

export interface FaceCropProps {
  path: string;
  box: Rect;
  margins: Margins;
  width: number;
  height: number;
  onClick?: () => void;
  className?: string;
}

export function FaceCrop({ path, box, margins, width, height, onClick, className }: FaceCropProps) {
  const ref = useRef<HTMLDivElement>(null);
  const inView = useInView(ref);
  const image = usePhotoImage(path, inView);
  const place = image ? cropPlacement(box, image, margins, { width, height }) : null;
  return (
    <div
      ref={ref}
      className={`vyn-face-crop ${className ?? ""}`}
      style={{ width, height, position: "relative", overflow: "hidden" }}
      onClick={onClick}
      data-face-crop={path}
    >
      {!image && <span className="vyn-muted vyn-face-crop-wait">loading…</span>}
      {image && place && (
        <img
          src={image.url}
          alt=""
          draggable={false}
          style={{
            position: "absolute",
            maxWidth: "none",
            width: image.width * place.scale,
            height: image.height * place.scale,
            left: place.offsetX - place.region.x * place.scale,
            top: place.offsetY - place.region.y * place.scale,
            clipPath: `inset(${place.region.y * place.scale}px ${(image.width - place.region.x - place.region.w) * place.scale}px ${(image.height - place.region.y - place.region.h) * place.scale}px ${place.region.x * place.scale}px)`,
          }}
        />
      )}
    </div>
  );
}
