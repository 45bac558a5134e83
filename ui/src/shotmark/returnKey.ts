// The storage key the metadata screen sets before it opens /shotmark.
export const RETURN_TO_EDITOR_KEY = "vyn-local.shotmark.returnToEditor";
