// The one field every name template is edited in: an editable line with each token drawn as a
// chip, and a "+ label" button per allowed token. The value in and out is the plain template text.
// The line's children are drawn here, not by React, so the browser's own editing and composition
// work on real text nodes; after each input the line is read back into units.

import { useEffect, useLayoutEffect, useRef, type ClipboardEvent, type KeyboardEvent, type MouseEvent } from "react";
import { tr, useLang } from "../i18n";
import {
  backspace,
  deleteForward,
  insertText,
  insertToken,
  isToken,
  moveCaret,
  removeRange,
  tokenLabel,
  toUnits,
  unitAtTextPos,
  unitsText,
  type Edited,
  type UnitSel,
} from "./tokenText";

export interface TokenFieldProps {
  value: string;
  onChange: (text: string) => void;
  /** Token words for the buttons, in button order. */
  tokens: readonly string[];
  placeholder?: string;
  onEnter?: () => void;
  autoFocus?: boolean;
}

const ZWSP = "\u200b";
const UNDO_LIMIT = 100;
const TYPING_RUN_MS = 1000;

/** Text as the value holds it: no zero-width spaces, non-breaking spaces read as blanks. */
const clean = (s: string) => s.replaceAll(ZWSP, "").replaceAll("\u00a0", " ");
const cpLength = (s: string) => Array.from(s).length;

function chipOf(node: Node | null, root: HTMLElement): HTMLElement | null {
  for (let n = node; n && n !== root; n = n.parentNode) if (n instanceof HTMLElement && n.classList.contains("tok-chip")) return n;
  return null;
}

/** The template text the line shows now (the browser may have split, merged or wrapped nodes). */
function readLine(root: HTMLElement): string {
  let out = "";
  const walk = (n: Node) => {
    if (n.nodeType === Node.TEXT_NODE) out += clean(n.nodeValue ?? "");
    else if (n instanceof HTMLElement && n.classList.contains("tok-chip")) out += n.dataset.token ?? "";
    else n.childNodes.forEach(walk);
  };
  root.childNodes.forEach(walk);
  return out;
}

/** The position in the template text (in code points) of a DOM point inside the line. */
function textPosOf(root: HTMLElement, node: Node, offset: number): number {
  const chip = chipOf(node, root);
  if (chip) {
    node = chip.parentNode!;
    offset = [...node.childNodes].indexOf(chip);
  }
  let pos = 0;
  let done = false;
  const walk = (n: Node): void => {
    if (done) return;
    if (n === node) {
      if (n.nodeType === Node.TEXT_NODE) pos += cpLength(clean((n.nodeValue ?? "").slice(0, offset)));
      else [...n.childNodes].slice(0, offset).forEach(walk);
      done = true;
      return;
    }
    if (n.nodeType === Node.TEXT_NODE) pos += cpLength(clean(n.nodeValue ?? ""));
    else if (n instanceof HTMLElement && n.classList.contains("tok-chip")) pos += cpLength(n.dataset.token ?? "");
    else n.childNodes.forEach(walk);
  };
  root.childNodes.forEach(walk);
  return pos;
}

/** Draws units into the line: text runs, chips, and zero-width spaces where a caret needs a text node. */
function drawLine(root: HTMLElement, units: readonly string[]): void {
  root.replaceChildren();
  let run = "";
  const flush = () => {
    if (run) root.appendChild(document.createTextNode(run));
    run = "";
  };
  units.forEach((u, idx) => {
    if (!isToken(u)) {
      run += u;
      return;
    }
    if (run === "") run = ZWSP;
    flush();
    const chip = document.createElement("span");
    chip.className = "tok-chip";
    chip.contentEditable = "false";
    chip.dataset.token = u;
    chip.dataset.i = String(idx);
    chip.title = u;
    const label = document.createElement("span");
    label.className = "tok-l";
    label.textContent = tr(tokenLabel(u));
    const x = document.createElement("span");
    x.className = "tok-x";
    x.setAttribute("role", "button");
    x.setAttribute("aria-label", tr("삭제"));
    x.textContent = "×";
    chip.append(label, x);
    root.appendChild(chip);
  });
  if (units.length === 0 || isToken(units[units.length - 1])) run += ZWSP;
  flush();
  if (units.length === 0) root.setAttribute("data-empty", "");
  else root.removeAttribute("data-empty");
}

/** The DOM point of a unit index (always inside a text node, which drawLine guarantees). */
function domPointOf(root: HTMLElement, units: readonly string[], index: number): { node: Node; offset: number } {
  let left = unitsBefore(units, index);
  for (const n of root.childNodes) {
    if (n.nodeType !== Node.TEXT_NODE) {
      left -= 1;
      continue;
    }
    const s = n.nodeValue ?? "";
    const chars = Array.from(s);
    const real = chars.filter((c) => c !== ZWSP).length;
    if (left <= real) {
      let offset = 0;
      let seen = 0;
      for (const c of chars) {
        if (seen === left && c !== ZWSP) break;
        offset += c.length;
        if (c !== ZWSP) seen++;
      }
      return { node: n, offset };
    }
    left -= real;
  }
  return { node: root, offset: root.childNodes.length };
}
const unitsBefore = (units: readonly string[], index: number) => Math.max(0, Math.min(units.length, index));

export function TokenField({ value, onChange, tokens, placeholder, onEnter, autoFocus }: TokenFieldProps) {
  const lineRef = useRef<HTMLDivElement>(null);
  const st = useRef({
    sent: value,
    units: toUnits(value),
    undo: [] as string[],
    redo: [] as string[],
    lastAt: 0,
    lastTyping: false,
    lastSel: null as UnitSel | null,
    composing: false,
  });
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const lang = useLang((s) => s.lang);

  const focused = () => document.activeElement === lineRef.current;

  const readSel = (): UnitSel | null => {
    const root = lineRef.current;
    const sel = root?.ownerDocument.getSelection();
    if (!root || !sel || sel.rangeCount === 0 || !sel.anchorNode || !root.contains(sel.anchorNode) || !sel.focusNode || !root.contains(sel.focusNode)) return null;
    const units = st.current.units;
    return { anchor: unitAtTextPos(units, textPosOf(root, sel.anchorNode, sel.anchorOffset)), focus: unitAtTextPos(units, textPosOf(root, sel.focusNode, sel.focusOffset)) };
  };

  const placeSel = (s: UnitSel) => {
    const root = lineRef.current!;
    const sel = root.ownerDocument.getSelection();
    if (!sel) return;
    const a = domPointOf(root, st.current.units, s.anchor);
    const f = domPointOf(root, st.current.units, s.focus);
    sel.setBaseAndExtent(a.node, a.offset, f.node, f.offset);
    st.current.lastSel = s;
    markSelected(s);
  };

  const markSelected = (s: UnitSel | null) => {
    const lo = s ? Math.min(s.anchor, s.focus) : 0;
    const hi = s ? Math.max(s.anchor, s.focus) : 0;
    lineRef.current?.querySelectorAll<HTMLElement>(".tok-chip").forEach((c) => {
      const i = Number(c.dataset.i);
      c.classList.toggle("in-sel", i >= lo && i < hi);
    });
  };

  const redraw = (units: readonly string[], sel: UnitSel | null) => {
    st.current.units = [...units];
    drawLine(lineRef.current!, units);
    if (sel) placeSel(sel);
  };

  /** Sends a new text out, remembering the old one for undo (one entry per run of typing). */
  const commit = (text: string, typing: boolean) => {
    const s = st.current;
    if (text === s.sent) return;
    const now = Date.now();
    if (!(typing && s.lastTyping && now - s.lastAt < TYPING_RUN_MS)) {
      s.undo.push(s.sent);
      if (s.undo.length > UNDO_LIMIT) s.undo.shift();
    }
    s.redo = [];
    s.lastAt = now;
    s.lastTyping = typing;
    s.sent = text;
    onChangeRef.current(text);
  };

  const apply = (e: Edited) => {
    redraw(e.units, { anchor: e.caret, focus: e.caret });
    commit(unitsText(e.units), false);
  };

  const step = (from: "undo" | "redo") => {
    const s = st.current;
    const list = from === "undo" ? s.undo : s.redo;
    const text = list.pop();
    if (text === undefined) return;
    (from === "undo" ? s.redo : s.undo).push(s.sent);
    s.sent = text;
    s.lastTyping = false;
    const units = toUnits(text);
    redraw(units, { anchor: units.length, focus: units.length });
    onChangeRef.current(text);
  };

  /** Reads the line back after the browser edited it. */
  const readBack = () => {
    const root = lineRef.current!;
    const sel = root.ownerDocument.getSelection();
    const pos = sel?.focusNode && root.contains(sel.focusNode) ? textPosOf(root, sel.focusNode, sel.focusOffset) : null;
    const text = readLine(root);
    const units = toUnits(text);
    const caret = pos === null ? units.length : unitAtTextPos(units, pos);
    redraw(units, focused() ? { anchor: caret, focus: caret } : null);
    commit(text, true);
  };

  // The first drawing and every outside change of the value.
  useLayoutEffect(() => {
    const s = st.current;
    const root = lineRef.current!;
    if (root.childNodes.length > 0 && value === s.sent) return;
    s.sent = value;
    const units = toUnits(value);
    const keep = focused() ? readSel() : null;
    redraw(units, keep ? { anchor: Math.min(keep.anchor, units.length), focus: Math.min(keep.focus, units.length) } : null);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);

  // A new language redraws the labels and keeps the selection.
  useLayoutEffect(() => {
    const root = lineRef.current!;
    if (root.childNodes.length === 0) return;
    const keep = focused() ? readSel() : null;
    redraw(st.current.units, keep);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [lang]);

  useEffect(() => {
    if (!autoFocus) return;
    lineRef.current?.focus();
    const n = st.current.units.length;
    placeSel({ anchor: n, focus: n });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const doc = lineRef.current!.ownerDocument;
    const onSel = () => {
      const s = readSel();
      if (!s) return;
      st.current.lastSel = s;
      markSelected(s);
    };
    doc.addEventListener("selectionchange", onSel);
    return () => doc.removeEventListener("selectionchange", onSel);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const s = st.current;
    if (s.composing || e.nativeEvent.isComposing || e.keyCode === 229) return;
    // Escape still closes the dialog the field sits in; every other key is the field's.
    if (e.key !== "Escape") e.stopPropagation();
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const sel = readSel() ?? s.lastSel ?? { anchor: s.units.length, focus: s.units.length };
    const collapsed = sel.anchor === sel.focus;
    if (e.key === "Enter") {
      e.preventDefault();
      onEnter?.();
    } else if (mod && !e.altKey && key === "z") {
      e.preventDefault();
      step(e.shiftKey ? "redo" : "undo");
    } else if (mod && !e.altKey && key === "y") {
      e.preventDefault();
      step("redo");
    } else if (e.key === "Backspace" && (!collapsed || isToken(s.units[sel.focus - 1]))) {
      e.preventDefault();
      apply(backspace(s.units, sel));
    } else if (e.key === "Delete" && (!collapsed || isToken(s.units[sel.focus]))) {
      e.preventDefault();
      apply(deleteForward(s.units, sel));
    } else if (!collapsed && e.key.length === 1 && !mod && !e.altKey) {
      // Typing over a selection that may hold chips goes through the unit operations.
      e.preventDefault();
      apply(insertText(s.units, sel, e.key));
    } else {
      const to = moveCaret(sel, s.units.length, { key: e.key, shift: e.shiftKey, mod, alt: e.altKey });
      if (to) {
        e.preventDefault();
        placeSel(to);
      }
    }
  };

  const onInput = (e: { nativeEvent: Event }) => {
    if (st.current.composing || (e.nativeEvent as InputEvent).isComposing) return;
    readBack();
  };

  const onMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    const root = lineRef.current!;
    const chip = chipOf(e.target as Node, root);
    if (!chip) return;
    e.preventDefault();
    const i = Number(chip.dataset.i);
    if ((e.target as HTMLElement).closest(".tok-x")) {
      root.focus();
      apply(removeRange(st.current.units, i, i + 1));
      return;
    }
    const box = chip.getBoundingClientRect();
    const at = e.clientX - box.left < box.width / 2 ? i : i + 1;
    root.focus();
    placeSel({ anchor: at, focus: at });
  };

  const selectedText = (s: UnitSel) => st.current.units.slice(Math.min(s.anchor, s.focus), Math.max(s.anchor, s.focus)).join("");

  const onCopy = (e: ClipboardEvent<HTMLDivElement>, cut: boolean) => {
    const s = readSel();
    e.preventDefault();
    if (!s || s.anchor === s.focus) return;
    e.clipboardData.setData("text/plain", selectedText(s));
    if (cut) apply(removeRange(st.current.units, s.anchor, s.focus));
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    e.preventDefault();
    const s = st.current;
    const sel = readSel() ?? s.lastSel ?? { anchor: s.units.length, focus: s.units.length };
    apply(insertText(s.units, sel, clean(e.clipboardData.getData("text/plain"))));
  };

  const addToken = (word: string) => {
    const s = st.current;
    const sel = (focused() ? readSel() : null) ?? s.lastSel ?? { anchor: s.units.length, focus: s.units.length };
    const clamped = { anchor: Math.min(sel.anchor, s.units.length), focus: Math.min(sel.focus, s.units.length) };
    lineRef.current!.focus();
    apply(insertToken(s.units, clamped, word));
  };

  return (
    <div className="token-box">
      <div
        ref={lineRef}
        className="token-field tok-ed"
        contentEditable
        suppressContentEditableWarning
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        role="textbox"
        tabIndex={0}
        data-notr=""
        data-placeholder={placeholder ? tr(placeholder) : undefined}
        onKeyDown={onKeyDown}
        onInput={onInput}
        onCompositionStart={() => void (st.current.composing = true)}
        onCompositionEnd={() => {
          st.current.composing = false;
          readBack();
        }}
        onMouseDown={onMouseDown}
        onCopy={(e) => onCopy(e, false)}
        onCut={(e) => onCopy(e, true)}
        onPaste={onPaste}
        onDrop={(e) => e.preventDefault()}
        onDragOver={(e) => e.preventDefault()}
        onBlur={() => void (st.current.lastTyping = false)}
      />
      {tokens.length > 0 && (
        <div className="tokens">
          {tokens.map((w) => (
            <button key={w} type="button" className="token" onMouseDown={(e) => e.preventDefault()} onClick={() => addToken(w)}>
              + {tr(tokenLabel(`{${w}}`))}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
