// Icons drawn as inline SVG in the text colour: a desktop without a colour
// emoji font draws emoji such as the folder as empty boxes.

export function FolderIcon(props: { className?: string }) {
  return (
    <svg
      className={props.className ?? "vyn-icon"}
      width="1em"
      height="1em"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.3"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      data-icon="folder"
    >
      <path d="M1.5 4.5v8a1 1 0 0 0 1 1h11a1 1 0 0 0 1-1v-6.5a1 1 0 0 0-1-1H8L6.5 3h-4a1 1 0 0 0-1 1.5z" />
    </svg>
  );
}
