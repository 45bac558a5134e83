// What the Cloud screen hands its two full-window overlays, the photo viewer
// and the match review.
import type { CloudPhoto } from "../../cloud/types";

export interface CloudPhotoViewerProps {
  // The grid's loaded photos that have a photo_url, in grid order.
  photos: CloudPhoto[];
  startIndex: number;
  // The photo host of cloud_service_addresses, for cloudImageUrl.
  photoHost: string;
  // The open gallery, whose roster serves photos that do not name their own.
  galleryId?: string | null;
  // Whether the screen allows downloads here ("Download" in the header).
  allowDownload: boolean;
  // "Edit metadata" opens the viewer with its metadata panel forced open.
  openPanel: boolean;
  // A saved photo replaces the grid's copy with the service's reply.
  onPhotoChanged(photo: CloudPhoto): void;
  // The screen's download of one photo ("Saved to {}" / "Download failed: {}").
  onDownload(photo: CloudPhoto): void;
  onClose(): void;
}

export interface CloudMatchReviewProps {
  galleryId: string;
  galleryTitle: string;
  // The photos the screen has loaded already; the review fetches the others.
  loadedPhotos: CloudPhoto[];
  photoHost: string;
  // Whether anything changed: the screen then reloads the gallery, its
  // pending count and the galleries.
  onClose(changed: boolean): void;
}
