// Text lookup: exact rows, pattern rules and templates with numbered values, per language.

import { LANGS, useLang, type LangId } from "./lang";
import { en } from "./tables/en";
import { zh } from "./tables/zh";
import { ja } from "./tables/ja";
import { koExtra, koInterface } from "./tables/ko";
import { enRules, koRules, type PatternRule } from "./tables/rules";

type Table = Readonly<Record<string, string>>;

interface Template {
  /** Literal pieces around the placeholders: always one more than `nums`. */
  readonly pieces: readonly string[];
  readonly longest: string;
  /** Placeholder numbers in source order. */
  readonly nums: readonly number[];
  readonly to: string;
  /** Length of the source without its placeholders; longer templates are tried first. */
  readonly size: number;
}

interface Compiled {
  readonly rules: readonly PatternRule[];
  readonly exact: ReadonlyMap<string, string>;
  readonly tpls: readonly Template[];
  readonly all: ReadonlyMap<string, string>;
}

interface TemplateMatch {
  readonly tpl: Template;
  /** Capture text by placeholder number. */
  readonly caps: ReadonlyMap<number, string>;
}

const PLACEHOLDER = /\{(\d)\}/g;
const LETTER = /\p{L}/u;
const HANGUL = /[\uAC00-\uD7A3\u1100-\u11FF\u3130-\u318F]/u;
const CACHE_LIMIT = 20000;

const hasLetter = (s: string): boolean => LETTER.test(s);
const letterCount = (s: string): number => {
  let n = 0;
  for (const ch of s) if (LETTER.test(ch)) n++;
  return n;
};
export const hasHangul = (s: string): boolean => HANGUL.test(s);

/** Source tables of each language in merge order (on a repeated text the first one wins). */
const SOURCES: Record<LangId, { tables: readonly Table[]; rules: readonly PatternRule[] }> = {
  ko: { tables: [koInterface, koExtra], rules: koRules },
  en: { tables: [en], rules: enRules },
  zh: { tables: [zh], rules: [] },
  ja: { tables: [ja], rules: [] },
};

function compile(lang: LangId): Compiled {
  const exact = new Map<string, string>();
  const all = new Map<string, string>();
  const tpls: Template[] = [];
  for (const table of SOURCES[lang].tables) {
    for (const [src, to] of Object.entries(table)) {
      if (all.has(src)) continue;
      all.set(src, to);
      const parts = src.split(/\{(\d)\}/);
      if (parts.length === 1) {
        exact.set(src, to);
        continue;
      }
      const pieces: string[] = [];
      const nums: number[] = [];
      parts.forEach((p, i) => (i % 2 === 0 ? pieces.push(p) : nums.push(Number(p))));
      // A template of nothing but values and punctuation would match almost any text.
      if (!hasLetter(pieces.join(""))) continue;
      const longest = pieces.reduce((a, b) => (b.length > a.length ? b : a), "");
      tpls.push({ pieces, longest, nums, to, size: pieces.join("").length });
    }
  }
  tpls.sort((a, b) => b.size - a.size); // stable: equal sizes keep table order
  return { rules: SOURCES[lang].rules, exact, tpls, all };
}

const compiled = new Map<LangId, Compiled>();
function tableOf(lang: LangId): Compiled {
  let c = compiled.get(lang);
  if (!c) {
    c = compile(lang);
    compiled.set(lang, c);
  }
  return c;
}

/** Captures of `text` against one template, or null when it does not match. */
function matchTemplate(t: Template, text: string): Map<number, string> | null {
  if (!text.includes(t.longest)) return null;
  const first = t.pieces[0];
  const last = t.pieces[t.pieces.length - 1];
  if (text.length < first.length + last.length) return null;
  if (!text.startsWith(first) || !text.endsWith(last)) return null;
  const end = text.length - last.length;
  const caps = new Map<number, string>();
  let pos = first.length;
  for (let i = 1; i < t.pieces.length - 1; i++) {
    const at = text.indexOf(t.pieces[i], pos);
    if (at < 0 || at + t.pieces[i].length > end) return null;
    caps.set(t.nums[i - 1], text.slice(pos, at));
    pos = at + t.pieces[i].length;
  }
  if (pos > end) return null;
  caps.set(t.nums[t.nums.length - 1], text.slice(pos, end));
  // A placeholder always stands for a value: an empty capture means the template does not apply.
  for (const v of caps.values()) if (v.trim() === "") return null;
  return caps;
}

function bestTemplate(c: Compiled, text: string): TemplateMatch | null {
  let best: TemplateMatch | null = null;
  let bestLetters = Infinity;
  for (const tpl of c.tpls) {
    const caps = matchTemplate(tpl, text);
    if (!caps) continue;
    let letters = 0;
    for (const v of caps.values()) letters += letterCount(v);
    if (letters === 0) return { tpl, caps };
    if (letters < bestLetters) {
      best = { tpl, caps };
      bestLetters = letters;
    }
  }
  return best;
}

function matchRule(c: Compiled, text: string): PatternRule | null {
  for (const r of c.rules) if (r.re.test(text)) return r;
  return null;
}

// Quote pairs around a placeholder: a quoted value is a name (an album, a layer, a session...)
// the photographer typed, so it is written as given, never looked up.
const QUOTES: ReadonlyMap<string, string> = new Map([
  ['"', '"'],
  ["'", "'"],
  ["“", "”"],
  ["‘", "’"],
  ["「", "」"],
  ["『", "』"],
  ["《", "》"],
]);

/** Writes the captures into a translation; each unquoted value is itself translated into `lang`. */
function fill(to: string, caps: ReadonlyMap<number, string>, lang: LangId): string {
  // A replacer function, so "$" in a value (a file name, say) is never read as a reference.
  return to.replace(PLACEHOLDER, (whole: string, d: string, at: number) => {
    const v = caps.get(Number(d));
    if (v === undefined) return whole;
    const close = QUOTES.get(to[at - 1] ?? "");
    return close !== undefined && to[at + whole.length] === close ? v : tr(v, lang);
  });
}

function translateWith(c: Compiled, text: string, lang: LangId): string | null {
  const hit = c.exact.get(text);
  if (hit !== undefined) return hit;
  const r = matchRule(c, text);
  if (r) return text.replace(r.re, r.to);
  const m = bestTemplate(c, text);
  return m ? fill(m.tpl.to, m.caps, lang) : null;
}

const caches = new Map<LangId, Map<string, string | null>>();
const LANG_NAMES = new Set(LANGS.map((l) => l.name));

/** The translation of an already trimmed text into `lang`, or null when there is none. */
export function lookup(text: string, lang: LangId): string | null {
  if (!hasLetter(text) || LANG_NAMES.has(text)) return null;
  let cache = caches.get(lang);
  if (!cache) {
    cache = new Map();
    caches.set(lang, cache);
  }
  const cached = cache.get(text);
  if (cached !== undefined) return cached;

  let out = translateWith(tableOf(lang), text, lang);
  if (out === null && (lang === "zh" || lang === "ja") && hasHangul(text)) {
    // Korean reaches Chinese and Japanese through English.
    const enTable = tableOf("en");
    if (!enTable.exact.has(text) && !matchRule(enTable, text)) {
      const m = bestTemplate(enTable, text);
      const to = m ? tableOf(lang).all.get(m.tpl.to.trim()) : undefined;
      if (m && to !== undefined) out = fill(to, m.caps, lang);
    }
    if (out === null) {
      const english = lookup(text, "en");
      if (english !== null) out = translateWith(tableOf(lang), english.trim(), lang);
    }
  }
  if (cache.size > CACHE_LIMIT) cache.clear();
  cache.set(text, out);
  return out;
}

// A key hint at the end of a label: "(⌘E)", " (⇧⌘Z)", "(F11)", "(Space)" ...
const KEY_HINT = /^[⌘⌥⇧⌃]{0,4}(?:[A-Za-z0-9]|F[0-9]{1,2}|Space|Esc|Tab|Enter|Return|Delete|[[\]\\/,.;'`=+\-↑↓←→↩⌫⌦⎋])$/u;
const SEPARATORS = [" › ", " · ", " — ", " / "] as const;

function translateTrimmed(text: string, lang: LangId): string | null {
  let out = lookup(text, lang);
  if (out === null && (lang === "zh" || lang === "ja") && hasHangul(text)) out = lookup(text, "en");
  if (out !== null) {
    // A short template ("셀렉 완료: {0}") can take a whole status line whose value is itself
    // several parts joined by separators; translated part by part, the line may need no Korean.
    if (lang === "ko" || !hasHangul(out)) return out;
    const parts = bySeparators(text, lang);
    return parts !== null && !hasHangul(parts) ? parts : out;
  }

  if (text.endsWith(")")) {
    const open = text.lastIndexOf("(");
    if (open > 0 && KEY_HINT.test(text.slice(open + 1, -1))) {
      const cut = text[open - 1] === " " ? open - 1 : open;
      const head = text.slice(0, cut);
      const done = tr(head, lang);
      if (done !== head) return done + text.slice(cut);
    }
  }

  return bySeparators(text, lang);
}

/** `text` translated part by part at the separator that leaves the fewest parts untranslated. */
function bySeparators(text: string, lang: LangId): string | null {
  let best: string | null = null;
  let bestMisses = Infinity;
  for (const sep of SEPARATORS) {
    if (!text.includes(sep)) continue;
    const parts = text.split(sep);
    const done = parts.map((p) => tr(p, lang));
    if (done.every((d, i) => d === parts[i])) continue;
    let misses = 0;
    done.forEach((d, i) => {
      if (d === parts[i] && hasLetter(parts[i])) misses++;
    });
    if (misses < bestMisses) {
      best = done.join(sep);
      bestMisses = misses;
      if (misses === 0) break;
    }
  }
  return best;
}

/** `text` in the given language (the current one by default), or `text` unchanged. */
export function tr(text: string, lang: LangId = useLang.getState().lang): string {
  const trimmed = text.trim();
  if (trimmed === "") return text;
  const out = translateTrimmed(trimmed, lang);
  if (out === null) return text;
  const lead = text.slice(0, text.indexOf(trimmed));
  const trail = text.slice(lead.length + trimmed.length);
  return lead + out + trail;
}
