// The token-aware text input of the template editors: tokens highlighted
// behind the text, and roster shortcodes and names completed inline.
import { forwardRef, useRef, type KeyboardEvent, type Ref } from "react";
import { tokenNames } from "./resolve";

export interface Completion {
  // The shortcode at the caret expanded, or null when there is nothing to expand.
  expandAtCursor?: (text: string, cursor: number) => { text: string; cursor: number } | null;
  // Roster names that begin with the word at the caret.
  names?: string[];
}

export interface TokenTextInputProps {
  value: string;
  onChange: (value: string) => void;
  multiline?: boolean;
  rows?: number;
  list?: boolean;
  completion?: Completion;
  onFocus?: (el: HTMLInputElement | HTMLTextAreaElement) => void;
  id?: string;
  ariaLabel?: string;
  placeholder?: string;
  readOnly?: boolean;
}

const TOKEN_SPLIT = /(\{[a-z0-9_:|]+\})/g;

// The word before the caret completed to the one roster name it begins, if any.
export function completeName(text: string, cursor: number, names: string[]): { text: string; cursor: number } | null {
  const before = text.slice(0, cursor);
  const start = Math.max(before.lastIndexOf(","), before.lastIndexOf("\n")) + 1;
  const word = before.slice(start).trimStart();
  if (word.length < 2) return null;
  const lower = word.toLowerCase();
  const hits = names.filter((n) => n.toLowerCase().startsWith(lower) && n.length > word.length);
  if (hits.length !== 1) return null;
  const head = before.slice(0, before.length - word.length);
  const completed = head + hits[0]!;
  return { text: completed + text.slice(cursor), cursor: completed.length };
}

function Highlight({ value }: { value: string }) {
  return (
    <div className="vyn-token-input-backdrop" aria-hidden="true">
      {value.split(TOKEN_SPLIT).map((chunk, i) =>
        tokenNames(chunk).length === 1 && chunk.startsWith("{") ? (
          <mark key={i}>{chunk}</mark>
        ) : (
          <span key={i}>{chunk}</span>
        ),
      )}
      {"\u200b"}
    </div>
  );
}

export const TokenTextInput = forwardRef(function TokenTextInput(
  props: TokenTextInputProps,
  ref: Ref<HTMLInputElement | HTMLTextAreaElement>,
) {
  const own = useRef<HTMLInputElement | HTMLTextAreaElement | null>(null);
  const setRef = (el: HTMLInputElement | HTMLTextAreaElement | null) => {
    own.current = el;
    if (typeof ref === "function") ref(el);
    else if (ref) (ref as { current: typeof el }).current = el;
  };

  const tryComplete = (el: HTMLInputElement | HTMLTextAreaElement): boolean => {
    const cursor = el.selectionStart ?? el.value.length;
    const got =
      props.completion?.expandAtCursor?.(el.value, cursor) ??
      (props.completion?.names ? completeName(el.value, cursor, props.completion.names) : null);
    if (!got) return false;
    props.onChange(got.text);
    requestAnimationFrame(() => el.setSelectionRange(got.cursor, got.cursor));
    return true;
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
    if (e.key === "Tab" && !e.shiftKey && tryComplete(e.currentTarget)) e.preventDefault();
    else if (e.key === " " && props.list) tryComplete(e.currentTarget);
  };

  const common = {
    id: props.id,
    "aria-label": props.ariaLabel,
    placeholder: props.placeholder,
    readOnly: props.readOnly,
    value: props.value,
    spellCheck: false,
    onChange: (e: { target: { value: string } }) => props.onChange(e.target.value),
    onKeyDown,
    onFocus: (e: { currentTarget: HTMLInputElement | HTMLTextAreaElement }) => props.onFocus?.(e.currentTarget),
  };
  return (
    <div className="vyn-token-input">
      <Highlight value={props.value} />
      {props.multiline ? (
        <textarea {...common} ref={setRef} rows={props.rows ?? 3} />
      ) : (
        <input {...common} ref={setRef} type="text" />
      )}
    </div>
  );
});
