import { describe, expect, it } from "vitest";
import { koKeys } from "./tables/keys";
import { en } from "./tables/en";
import { zh } from "./tables/zh";
import { ja } from "./tables/ja";
import { lookup } from "./lookup";

const numbers = (s: string): string => (s.match(/\{\d\}/g) ?? []).sort().join("");
const HANGUL = /[\uAC00-\uD7A3\u1100-\u11FF\u3130-\u318F]/u;

/** The Chinese or Japanese row for a Korean text: its own row, else the row of its English. */
const through = (table: Readonly<Record<string, string>>, ko: string): string | undefined => table[ko] ?? table[en[ko]?.trim()];

describe("text tables", () => {
  it("translate every Korean text into English, Chinese and Japanese with the same values", () => {
    const gaps: string[] = [];
    for (const ko of koKeys) {
      const row = { en: en[ko], zh: through(zh, ko), ja: through(ja, ko) };
      for (const [lang, t] of Object.entries(row)) {
        if (!t) gaps.push(`${lang}: ${ko}`);
        else if (numbers(t) !== numbers(ko)) gaps.push(`${lang} values differ: ${ko} -> ${t}`);
      }
    }
    expect(gaps).toEqual([]);
  });

  it("are what lookup answers for each plain Korean text", () => {
    const wrong: string[] = [];
    for (const ko of koKeys) {
      if (/\{\d\}/.test(ko) || ko === "한국어") continue; // templates need values; language names stay as written
      const want = { en: en[ko], zh: through(zh, ko), ja: through(ja, ko) };
      for (const lang of ["en", "zh", "ja"] as const) {
        const got = lookup(ko, lang);
        if (got !== want[lang]) wrong.push(`${lang}: ${ko} -> ${got} (table: ${want[lang]})`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it("are kept sorted", () => {
    for (const keys of [Object.keys(en), Object.keys(zh), Object.keys(ja), [...koKeys]]) {
      expect(keys).toEqual([...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
    }
  });
});

// Every Korean string literal in the page's own code must have an entry.
const sources = import.meta.glob<string>(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx", "!./tables/**"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("page source", () => {
  it("has a translation for every Korean literal", () => {
    expect(Object.keys(sources)).toContain("./lookup.ts");
    const missing: string[] = [];
    for (const [file, code] of Object.entries(sources)) {
      // Whole template literals are matched (and skipped when they hold a value), so a
      // backtick never pairs with the wrong one; comments are dropped first.
      const bare = code.replace(/\/\*[\s\S]*?\*\//g, "").replace(/^\s*\/\/.*$/gm, "");
      for (const m of bare.matchAll(/"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)'|`((?:[^`\\]|\\.)*)`/g)) {
        if (m[3] !== undefined && m[3].includes("${")) continue;
        const text = (m[1] ?? m[2] ?? m[3] ?? "").trim();
        // A lone syllable (a weekday in a date label, say) is a piece of a longer text that is
        // translated as a whole, never shown alone.
        // Runs of bare letters (the initial consonants of the Korean search) are data, not text.
        if (!/[\uAC00-\uD7A3]/u.test(text) || text === "한국어" || [...text].length === 1) continue;
        for (const lang of ["en", "zh", "ja"] as const) {
          if (lookup(text, lang) === null) missing.push(`${file} (${lang}): ${text}`);
        }
      }
    }
    expect(missing).toEqual([]);
  });
});
