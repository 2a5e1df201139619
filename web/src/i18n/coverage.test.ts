import { describe, expect, it } from "vitest";
import { koKeys } from "./tables/keys";
import { en } from "./tables/en";
import { zh } from "./tables/zh";
import { ja } from "./tables/ja";
import ts from "typescript";
import { lookup, tr } from "./lookup";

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
      // Whole template literals are matched (and skipped when they hold a value: the next test
      // checks those), so a backtick never pairs with the wrong one; comments are dropped first.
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

// Texts built with inserted values. Each value becomes what it can be: a value written in the code
// (a literal, either side of a condition, an entry of a constant list or map of the same file)
// is taken as written, so a Korean word it inserts must translate too; any other value stands for
// a count, an amount or a name, which the templates carry through as given, so "7" stands in for
// all of them. A text is checked whole, as far as the code joins it with "+" and nested templates;
// a piece appended with "+=", with or without values, is checked after a stand-in for the text
// before it.
const SAMPLE = "7";
const MAX_FORMS = 32;

type Consts = ReadonlyMap<string, readonly string[]>;

/** The strings held by each constant list or map of string literals declared in a file. */
function constStrings(file: ts.SourceFile): Consts {
  const out = new Map<string, string[]>();
  const visit = (node: ts.Node): void => {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer) {
      let init: ts.Expression = node.initializer;
      while (ts.isAsExpression(init) || ts.isSatisfiesExpression(init)) init = init.expression;
      const items = ts.isArrayLiteralExpression(init)
        ? init.elements
        : ts.isObjectLiteralExpression(init)
          ? init.properties.map((p) => (ts.isPropertyAssignment(p) ? p.initializer : p))
          : [];
      if (items.length && items.every((e) => ts.isStringLiteral(e))) out.set(node.name.text, items.map((e) => (e as ts.StringLiteral).text));
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return out;
}

const cap = (xs: string[]): string[] => [...new Set(xs)].slice(0, MAX_FORMS);
const joined = (a: string[], b: string[]): string[] => cap(a.flatMap((x) => b.map((y) => x + y)));

/** Initializers read through a name: their texts are checked where the name is used. */
const readInits = new Set<ts.Node>();

/** The initializer of the `const` a name refers to, looked up through the blocks around it. */
function constValue(name: ts.Identifier): ts.Expression | undefined {
  for (let scope: ts.Node | undefined = name.parent; scope; scope = scope.parent) {
    if (!ts.isBlock(scope) && !ts.isSourceFile(scope)) continue;
    for (const st of scope.statements) {
      if (!ts.isVariableStatement(st) || !(st.declarationList.flags & ts.NodeFlags.Const)) continue;
      for (const d of st.declarationList.declarations) {
        if (!ts.isIdentifier(d.name) || d.name.text !== name.text || !d.initializer) continue;
        readInits.add(d.initializer);
        return d.initializer;
      }
    }
  }
  return undefined;
}

function forms(node: ts.Node, consts: Consts, depth = 0): string[] {
  if (depth > 4) return [SAMPLE];
  if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node) || ts.isNonNullExpression(node)) return forms(node.expression, consts, depth);
  if (ts.isIdentifier(node)) {
    const init = consts.has(node.text) ? undefined : constValue(node);
    return init ? forms(init, consts, depth + 1) : [SAMPLE];
  }
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  if (ts.isCallExpression(node) && ts.isIdentifier(node.expression)) {
    // A helper of the same file that builds a text, e.g. an optional "(3 skipped)"; any other call is a value.
    const fn = constValue(node.expression);
    const text = fn && ts.isArrowFunction(fn) && !ts.isBlock(fn.body) && /[`\uAC00-\uD7A3]/u.test(fn.body.getText()) ? fn.body : undefined;
    return text ? forms(text, consts, depth + 1) : [SAMPLE];
  }
  if (ts.isConditionalExpression(node)) return cap([...forms(node.whenTrue, consts, depth), ...forms(node.whenFalse, consts, depth)]);
  if (ts.isElementAccessExpression(node) && ts.isIdentifier(node.expression)) return [...(consts.get(node.expression.text) ?? [SAMPLE])];
  if (ts.isBinaryExpression(node)) {
    const op = node.operatorToken.kind;
    if (op === ts.SyntaxKind.PlusToken) {
      const [l, r] = [forms(node.left, consts, depth), forms(node.right, consts, depth)];
      return l.join() === SAMPLE && r.join() === SAMPLE ? [SAMPLE] : joined(l, r); // a sum of numbers is one number
    }
    if (op === ts.SyntaxKind.QuestionQuestionToken || op === ts.SyntaxKind.BarBarToken) return cap([...forms(node.left, consts, depth), ...forms(node.right, consts, depth)]);
  }
  if (ts.isTemplateExpression(node)) {
    let out = [node.head.text];
    for (const span of node.templateSpans) out = joined(joined(out, forms(span.expression, consts, depth)), [span.literal.text]);
    return out;
  }
  return [SAMPLE];
}

/** The whole text a template is part of: up through "+", conditions and enclosing templates. */
function wholeText(node: ts.Node): ts.Node {
  for (;;) {
    const up = node.parent;
    if (ts.isTemplateSpan(up)) node = up.parent;
    else if (ts.isParenthesizedExpression(up) || (ts.isConditionalExpression(up) && up.condition !== node)) node = up;
    else if (ts.isBinaryExpression(up) && up.operatorToken.kind === ts.SyntaxKind.PlusToken) node = up;
    else return node;
  }
}

/** True when the text is what a `const` (or a helper's result) holds: it is checked where it is read. */
function readElsewhere(whole: ts.Node): boolean {
  let n = whole;
  while (ts.isParenthesizedExpression(n.parent) || (ts.isConditionalExpression(n.parent) && n.parent.condition !== n) || (ts.isArrowFunction(n.parent) && n.parent.body === n)) n = n.parent;
  return readInits.has(n);
}

/** True inside a call of `log`: the timing scenarios write their own lines, never shown. */
function logged(node: ts.Node): boolean {
  for (let n: ts.Node | undefined = node; n; n = n.parent) {
    if (ts.isCallExpression(n) && ts.isIdentifier(n.expression) && n.expression.text === "log") return true;
  }
  return false;
}

describe("page source", () => {
  it("has a translation for every Korean text built with values", () => {
    const found: { whole: ts.Node; line: string }[] = [];
    for (const [file, code] of Object.entries(sources)) {
      if (!code.includes("${")) continue;
      const sf = ts.createSourceFile(file, code, ts.ScriptTarget.Latest, true, file.endsWith(".tsx") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
      const consts = constStrings(sf);
      const seen = new Set<ts.Node>();
      const visit = (node: ts.Node): void => {
        const built = ts.isTemplateExpression(node) || ts.isStringLiteral(node);
        if (built && !ts.isTaggedTemplateExpression(node.parent) && !logged(node)) {
          const whole = wholeText(node);
          const up = whole.parent;
          const appended = ts.isBinaryExpression(up) && up.operatorToken.kind === ts.SyntaxKind.PlusEqualsToken && up.right === whole;
          // A plain literal is a text of its own (the test above) unless it is appended to one.
          if ((ts.isTemplateExpression(node) || appended) && !seen.has(whole)) {
            seen.add(whole);
            for (const form of forms(whole, consts)) {
              const text = (appended ? SAMPLE + form : form).trim();
              if (!/[\uAC00-\uD7A3]/u.test(text)) continue;
              for (const lang of ["en", "zh", "ja"] as const) {
                const got = tr(text, lang);
                if (HANGUL.test(got)) found.push({ whole, line: `${file} (${lang}): ${text} -> ${got}` });
              }
            }
          }
        }
        ts.forEachChild(node, visit);
      };
      visit(sf);
    }
    expect(found.filter((f) => !readElsewhere(f.whole)).map((f) => f.line)).toEqual([]);
  });
});
