// Key strings, the user's key map and the shown forms of keys. "cmd" is the platform's
// command modifier: Ctrl on Linux, so a press of Ctrl is written "cmd".

import { ACTIONS, actionDef } from "./registry";
import { settings } from "../store";
import { tr } from "../i18n";

export const MODS = ["ctrl", "alt", "shift", "cmd"] as const;

/** The platform's command key is Ctrl here; the Mac-only control modifier has no key of its own. */
export const IS_MAC = typeof navigator !== "undefined" && /Mac/.test(navigator.platform ?? "");

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

const CODE_KEYS: Record<string, string> = {
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Comma: ",",
  Period: ".",
  Slash: "/",
  Backslash: "backslash",
  Semicolon: ";",
  Quote: "'",
  Backquote: "`",
  NumpadAdd: "+",
  NumpadSubtract: "-",
  NumpadMultiply: "*",
  NumpadDecimal: ".",
  NumpadEnter: "enter",
};
const NUMPAD_OPS = new Set(["NumpadAdd", "NumpadSubtract", "NumpadMultiply", "NumpadDecimal"]);
const MOD_KEYS = new Set(["Meta", "Control", "Shift", "Alt", "CapsLock", "Process", "HangulMode", "HanjaMode", "Compose", "Dead", "OS", "AltGraph"]);

function physical(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^(?:Digit|Numpad)(\d)$/.exec(code);
  if (m) return m[1];
  return CODE_KEYS[code] ?? null;
}

function join(mods: { ctrl: boolean; alt: boolean; shift: boolean; cmd: boolean }, key: string): string {
  const parts: string[] = [];
  for (const m of MODS) if (mods[m]) parts.push(m);
  parts.push(key);
  return parts.join("+");
}

/** The key string of a key press. */
export function keyString(e: KeyLike): string {
  const fromCode = physical(e.code);
  const letterOrDigit = fromCode !== null && /^[a-z0-9]$/.test(fromCode);
  if ((MOD_KEYS.has(e.key) || e.isComposing) && !letterOrDigit) return "";
  let key = fromCode;
  if (key === null) {
    const k = e.key.toLowerCase();
    key = k === " " ? "space" : k === "del" ? "delete" : k;
  }
  // Shift is part of the character for punctuation and the number-pad operators.
  const shiftImplied = NUMPAD_OPS.has(e.code) || (key.length === 1 && !/^[a-z0-9]$/.test(key) && fromCode === null);
  const cmd = IS_MAC ? e.metaKey : e.ctrlKey;
  // Ctrl is the command key here, so the Mac's separate control modifier moves to the Super key.
  const ctrl = IS_MAC ? e.ctrlKey : e.metaKey;
  return join({ ctrl, alt: e.altKey, shift: e.shiftKey && !shiftImplied, cmd }, key);
}

/** Splits a key string into its modifiers and its key ("cmd++" is cmd and the plus key). */
export function splitKey(k: string): { mods: Set<string>; key: string } {
  if (!k) return { mods: new Set(), key: "" };
  let body = k;
  let key: string;
  if (body.endsWith("++")) {
    key = "+";
    body = body.slice(0, -2);
  } else if (body === "+") {
    return { mods: new Set(), key: "+" };
  } else {
    const i = body.lastIndexOf("+");
    key = body.slice(i + 1);
    body = i < 0 ? "" : body.slice(0, i);
  }
  const mods = new Set(body ? body.split("+").filter(Boolean) : []);
  return { mods, key };
}

/** Modifiers put in their fixed order. */
export function normalizeKey(k: string): string {
  if (!k) return "";
  const { mods, key } = splitKey(k.toLowerCase());
  const parts: string[] = MODS.filter((m) => mods.has(m));
  return key === "+" ? (parts.length ? parts.join("+") + "++" : "+") : [...parts, key].join("+");
}

export type KeyMap = Record<string, string>;

export const KEYMAP_STORE = settings.keymap.key;

export function defaultKeymap(): KeyMap {
  const m: KeyMap = {};
  for (const a of ACTIONS) m[a.id] = a.key;
  return m;
}

/** The defaults with the user's changes; unknown ids and non-text values are ignored. */
export function loadKeymap(): KeyMap {
  const map = defaultKeymap();
  for (const [id, k] of Object.entries(settings.keymap.read())) {
    if (typeof k === "string" && actionDef(id)) map[id] = normalizeKey(k);
  }
  return map;
}

/** Writes only the keys that differ from the defaults and tells the menu. */
export function saveKeymap(map: KeyMap): void {
  const diff: KeyMap = {};
  for (const a of ACTIONS) if ((map[a.id] ?? a.key) !== a.key) diff[a.id] = map[a.id];
  settings.keymap.write(diff);
  if (typeof window !== "undefined") window.dispatchEvent(new Event("halvane-keymap"));
}

/** A new map in which `id` has the key and no other action keeps it. */
export function assignKey(map: KeyMap, id: string, key: string): KeyMap {
  const k = normalizeKey(key);
  const out: KeyMap = { ...map };
  if (k) for (const [other, v] of Object.entries(out)) if (other !== id && v === k) out[other] = "";
  out[id] = k;
  return out;
}

export function actionForKey(map: KeyMap, key: string): string | null {
  if (!key) return null;
  for (const a of ACTIONS) if ((map[a.id] ?? a.key) === key) return a.id;
  for (const a of ACTIONS) if (a.alt?.includes(key) && (map[a.id] ?? a.key) === a.key) return a.id;
  return null;
}

const LABELS: Record<string, string> = {
  cmd: IS_MAC ? "⌘" : "Ctrl+",
  alt: IS_MAC ? "⌥" : "Alt+",
  shift: IS_MAC ? "⇧" : "Shift+",
  ctrl: IS_MAC ? "⌃" : "Super+",
  tab: "Tab",
  space: "Space",
  backspace: "⌫",
  delete: "⌦",
  enter: "↩",
  arrowleft: "←",
  arrowright: "→",
  arrowup: "↑",
  arrowdown: "↓",
  home: "↖",
  end: "↘",
  escape: "Esc",
  backslash: "\\",
};

/** The shown form of a key string; "—" for none. */
export function keyLabel(k: string): string {
  if (!k) return "—";
  const { mods, key } = splitKey(k);
  let out = "";
  for (const m of MODS) if (mods.has(m)) out += LABELS[m];
  return out + (key === "+" ? "+" : (LABELS[key] ?? key.toUpperCase()));
}

/** Shown shortcut texts written for the Mac's symbol use Ctrl in place of ⌘ here. */
export function shownShortcutText(text: string): string {
  return IS_MAC ? text : text.replace(/⌘/g, "Ctrl+").replace(/⇧/g, "Shift+").replace(/⌥/g, "Alt+");
}

/**
 * A page text as shown: translated first (the tables hold the texts with the Mac's symbols),
 * then with this platform's key names.
 */
export function shownText(text: string): string {
  return shownShortcutText(tr(text));
}

/** Tooltip text: the title and the keys of the named actions. */
export function withKeys(title: string, ids: string[], map: KeyMap = loadKeymap()): string {
  const keys = ids.map((id) => map[id]).filter(Boolean).map(keyLabel);
  return keys.length ? `${title} (${keys.join(" / ")})` : title;
}
