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
        // A background draws only the region in view from the one decoded
        // image, where an oversized <img> per face costs a layer each.
        <div
          role="img"
          data-face-image
          style={{
            position: "absolute",
            left: place.offsetX,
            top: place.offsetY,
            width: place.region.w * place.scale,
            height: place.region.h * place.scale,
            backgroundImage: `url("${image.url}")`,
            backgroundRepeat: "no-repeat",
            backgroundSize: `${image.width * place.scale}px ${image.height * place.scale}px`,
            backgroundPosition: `${-place.region.x * place.scale}px ${-place.region.y * place.scale}px`,
          }}
        />
      )}
    </div>
  );
}
