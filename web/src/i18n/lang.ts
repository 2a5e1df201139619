// Which language the page is shown in, and how the first choice is made.

import { settings } from "../store/settings";
import { create } from "zustand";

export type LangId = "ko" | "en" | "zh" | "ja";

export interface Lang {
  readonly id: LangId;
  readonly name: string;
}

/** The languages offered, in menu order; each name is written in its own language. */
export const LANGS: readonly Lang[] = [
  { id: "ko", name: "한국어" },
  { id: "en", name: "English" },
  { id: "zh", name: "简体中文" },
  { id: "ja", name: "日本語" },
];

/** Local storage key of the chosen language. */
export const LANG_KEY = settings.lang.key;

const IDS: readonly string[] = LANGS.map((l) => l.id);

export function isLangId(v: unknown): v is LangId {
  return typeof v === "string" && IDS.includes(v);
}

/** The document language tag for a language ("zh-Hans" for Chinese, the id otherwise). */
export function langTag(id: LangId): string {
  return id === "zh" ? "zh-Hans" : id;
}

/**
 * The language to start in: the stored choice when it is one of ours; otherwise the first of the
 * browser's preferred languages (the list, then the single one) whose first two letters name one
 * of ours; otherwise English.
 */
export function defaultLang(
  stored: string | null | undefined,
  preferred: readonly string[] | null | undefined,
  single: string | null | undefined,
): LangId {
  if (isLangId(stored)) return stored;
  const candidates = [...(preferred ?? []), ...(single ? [single] : [])];
  for (const c of candidates) {
    const two = String(c).slice(0, 2).toLowerCase();
    if (isLangId(two)) return two;
  }
  return "en";
}

// Storage can be refused (private windows, sandboxed frames); the browser's languages decide then.
function readStored(): string | null {
  return settings.lang.read() || null;
}

function startLang(): LangId {
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  return defaultLang(readStored(), nav?.languages, nav?.language);
}

export interface LangState {
  lang: LangId;
}

/** The language store: page code and menus read `lang`; the document translator follows it. */
export const useLang = create<LangState>()(() => ({ lang: startLang() }));

/** Stores the choice and switches the page to it at once. Unknown ids are ignored. */
export function setLang(id: LangId): void {
  if (!isLangId(id)) return;
  // When the storage refuses it the choice is not kept, but the switch itself still happens.
  settings.lang.write(id);
  if (useLang.getState().lang !== id) useLang.setState({ lang: id });
}
