// Stand-in for the full-window photo viewer: closes and nothing more.
import type { CloudPhotoViewerProps } from "./overlayProps";

export function CloudPhotoViewer(props: CloudPhotoViewerProps) {
  return (
    <div className="vyn-cloud-overlay" role="dialog" aria-modal="true" aria-label="Photo viewer" data-cloud-viewer>
      <button type="button" onClick={props.onClose}>
        Done
      </button>
    </div>
  );
}
