// The camera's AF points over the photo: the shared show/hide setting, the
// label over the photo, and the boxes placed on the letterboxed image.
import { storageGet, storageSet } from "../../core/storage";
import { raise } from "../../core/windowBus";

export const AF_KEY = "vyn-local.preview.afPoints";
export const AF_EVENT = "vyn:af-points-changed";

export interface AfPoint {
  x: number;
  y: number;
  w: number;
  h: number;
  in_focus: boolean;
}

export interface AfAnswer {
  file_path: string;
  status: "ok" | "none" | "unsupported" | "unplaceable";
  points: AfPoint[];
}

export function afShown(): boolean {
  return storageGet(AF_KEY) === "1";
}

export function setAfShown(on: boolean): void {
  storageSet(AF_KEY, on ? "1" : "0");
  raise(AF_EVENT, { on });
}

export function afTooltip(on: boolean): string {
  return on
    ? "Hide the camera's AF points (A)"
    : "Show where the camera focused: its AF points, read from the file (A)";
}

export function afMessage(
  answer: AfAnswer | undefined,
  cropped: boolean,
): string | null {
  if (!answer || answer.status === "none") return "No AF data in this file";
  if (answer.status === "unsupported")
    return "AF points aren't available for this camera yet";
  if (answer.status === "unplaceable")
    return "AF points don't match this file (rotated or cropped after capture)";
  if (answer.points.length === 0) return "No AF point in focus";
  return cropped ? "AF points hidden on the cropped view" : null;
}

export interface PlacedBox {
  left: number;
  top: number;
  width: number;
  height: number;
  inFocus: boolean;
}

// Boxes in element pixels, the image's aspect fitted into the element; those
// not in focus first so the in-focus ones draw on top.
export function placeBoxes(
  points: readonly AfPoint[],
  naturalW: number,
  naturalH: number,
  elW: number,
  elH: number,
): PlacedBox[] {
  if (!(naturalW > 0 && naturalH > 0 && elW > 0 && elH > 0)) return [];
  const scale = Math.min(elW / naturalW, elH / naturalH);
  const fw = naturalW * scale;
  const fh = naturalH * scale;
  const insetL = (elW - fw) / 2;
  const insetT = (elH - fh) / 2;
  const boxes = points.map((p) => ({
    left: insetL + p.x * fw,
    top: insetT + p.y * fh,
    width: p.w * fw,
    height: p.h * fh,
    inFocus: p.in_focus,
  }));
  return [...boxes.filter((b) => !b.inFocus), ...boxes.filter((b) => b.inFocus)];
}
