// The toolbar's line for a search tab: its name and count, or a way back to
// its filters when the panel is hidden.
export function SearchHeader({
  name,
  count,
  panelOpen,
  onShow,
}: {
  name: string;
  count: number;
  panelOpen: boolean;
  onShow: () => void;
}) {
  const text = name
    ? `Search results: ${name} (${count})` +
      (panelOpen ? "" : " — click to edit filters")
    : panelOpen
      ? "New search — type a name in the sidebar"
      : "New search — click to open filters";
  if (panelOpen) return <div className="browse-search-line">{text}</div>;
  return (
    <button
      type="button"
      className="browse-search-line"
      title="Show search filters"
      onClick={onShow}
    >
      {text}
    </button>
  );
}
