// Icons drawn as inline SVG in the text colour: a desktop without a colour
// emoji font draws emoji such as the folder as empty boxes.
import type { ReactNode } from "react";

type IconProps = { className?: string };

// One em square on the text line; the screen reader reads the control's own
// label or title, never the drawing.
function Icon(props: IconProps & { name: string; children: ReactNode }) {
  return (
    <svg
      className={props.className ?? "vyn-icon"}
      width="1em"
      height="1em"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.3"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-icon={props.name}
    >
      {props.children}
    </svg>
  );
}

export function FolderIcon(props: IconProps) {
  return (
    <Icon {...props} name="folder">
      <path d="M1.5 4.5v8a1 1 0 0 0 1 1h11a1 1 0 0 0 1-1v-6.5a1 1 0 0 0-1-1H8L6.5 3h-4a1 1 0 0 0-1 1.5z" />
    </Icon>
  );
}

export function TrashIcon(props: IconProps) {
  return (
    <Icon {...props} name="trash">
      <path d="M2.5 4h11M6 4V2.5h4V4M3.5 4l.8 9.5h7.4l.8-9.5M6.5 6.5v4.5M9.5 6.5v4.5" />
    </Icon>
  );
}

export function LockIcon(props: IconProps) {
  return (
    <Icon {...props} name="lock">
      <rect x="3" y="7" width="10" height="7" rx="1" />
      <path d="M5 7V5a3 3 0 0 1 6 0v2" />
    </Icon>
  );
}

export function UnlockIcon(props: IconProps) {
  return (
    <Icon {...props} name="unlock">
      <rect x="3" y="7" width="10" height="7" rx="1" />
      <path d="M5 7V5a3 3 0 0 1 5.8-1.1" />
    </Icon>
  );
}

export function InfoIcon(props: IconProps) {
  return (
    <Icon {...props} name="info">
      <circle cx="8" cy="8" r="6.5" />
      <path d="M8 7.3v4.2" />
      <circle cx="8" cy="4.9" r="0.8" fill="currentColor" stroke="none" />
    </Icon>
  );
}

// The camera's focus points: a ring with its cross hairs.
export function FocusPointIcon(props: IconProps) {
  return (
    <Icon {...props} name="focus-point">
      <circle cx="8" cy="8" r="4" />
      <path d="M8 1.5v3M8 11.5v3M1.5 8h3M11.5 8h3" />
    </Icon>
  );
}

export function FullScreenIcon(props: IconProps) {
  return (
    <Icon {...props} name="full-screen">
      <path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4" />
    </Icon>
  );
}

export function CopyIcon(props: IconProps) {
  return (
    <Icon {...props} name="copy">
      <rect x="5.5" y="5.5" width="8" height="8" rx="1" />
      <path d="M10.5 5.5v-2a1 1 0 0 0-1-1h-6a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2" />
    </Icon>
  );
}

export function SaveAsIcon(props: IconProps) {
  return (
    <Icon {...props} name="save-as">
      <path d="M8 2v8M4.5 6.5 8 10l3.5-3.5M3 13.5h10" />
    </Icon>
  );
}

export function CropIcon(props: IconProps) {
  return (
    <Icon {...props} name="crop">
      <path d="M4.5 1.5v10h10M1.5 4.5h10v10" />
    </Icon>
  );
}
