// A text field that edits a number: it shows one text, edits a draft while focused, applies the
// draft on blur or Enter and forgets it on Escape. The slider's number field, the number box and
// the stepper share it.

import { useRef, useState, type FocusEvent, type KeyboardEvent } from "react";

export interface DraftFieldOptions {
  /** The text shown while the field is not being edited. */
  shown: string;
  /** The text the draft starts from on focus (the shown text when absent). */
  start?: string;
  /** The draft when editing ends with blur or Enter. */
  apply: (draft: string) => void;
  /** Other keys; return true when the key was handled. A new draft text may be set. */
  key?: (e: KeyboardEvent<HTMLInputElement>, setDraft: (t: string | null) => void) => boolean;
  selectOnFocus?: boolean;
}

export function useDraftField({ shown, start, apply, key, selectOnFocus = true }: DraftFieldOptions) {
  const [draft, setDraft] = useState<string | null>(null);
  const cancelled = useRef(false);
  return {
    value: draft ?? shown,
    onFocus: (e: FocusEvent<HTMLInputElement>) => {
      cancelled.current = false;
      setDraft(start ?? shown);
      const el = e.currentTarget;
      if (selectOnFocus) queueMicrotask(() => el.select());
    },
    onChange: (e: { target: { value: string } }) => setDraft(e.target.value),
    onBlur: () => {
      const t = draft;
      setDraft(null);
      if (!cancelled.current && t !== null) apply(t);
    },
    onKeyDown: (e: KeyboardEvent<HTMLInputElement>) => {
      // The field's keys belong to the field, not to the page's shortcuts.
      e.stopPropagation();
      if (e.key === "Enter") e.currentTarget.blur();
      else if (e.key === "Escape") {
        cancelled.current = true;
        e.currentTarget.blur();
      } else key?.(e, setDraft);
    },
  };
}
