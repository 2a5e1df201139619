// Name templates as units: a token ("{seq}", "{seq:4}") is one unit, every other code point is
// one. The token field edits units so a chip is typed over, deleted and stepped over as a whole.

/** Labels of the token words (Korean; translated where shown). A word without one shows itself. */
export const TOKEN_LABELS: Readonly<Record<string, string>> = {
  name: "이름",
  seq: "번호",
  seq4: "4자리 번호",
  seq6: "6자리 번호",
  date: "날짜",
  date6: "6자리 날짜",
  date4: "4자리 날짜",
  time: "시간",
  year: "연도",
  month: "월",
  day: "일",
  camera: "카메라",
  rating: "별점",
  label: "컬러 태그",
  recipe: "레시피",
  variant: "변형",
  session: "세션 이름",
  client: "이름",
};

const TOKEN_AT = /\{[A-Za-z0-9_]+(?::\d+)?\}/y;
const SEPARATORS = new Set(["_", "-", ".", " "]);

export const isToken = (u: string | undefined): boolean => u !== undefined && u.length > 2 && u.startsWith("{");
const isSeparator = (u: string | undefined): boolean => u !== undefined && SEPARATORS.has(u);

/** The word a token stands for ("{seq:4}" -> "seq"). */
export const tokenWord = (token: string): string => token.slice(1, -1).split(":")[0];

/** The readable (untranslated) label of a token. */
export const tokenLabel = (token: string): string => {
  const w = tokenWord(token);
  return Object.hasOwn(TOKEN_LABELS, w) ? TOKEN_LABELS[w] : w;
};

export function toUnits(text: string): string[] {
  const out: string[] = [];
  let i = 0;
  while (i < text.length) {
    if (text[i] === "{") {
      TOKEN_AT.lastIndex = i;
      const m = TOKEN_AT.exec(text);
      if (m) {
        out.push(m[0]);
        i += m[0].length;
        continue;
      }
    }
    const cp = String.fromCodePoint(text.codePointAt(i)!);
    out.push(cp);
    i += cp.length;
  }
  return out;
}

export const unitsText = (units: readonly string[]): string => units.join("");

/** Units and a caret index after an edit. */
export interface Edited {
  units: string[];
  caret: number;
}

/** A selection in units: the anchor stays while Shift moves the focus. */
export interface UnitSel {
  anchor: number;
  focus: number;
}

const clamp = (v: number, n: number) => Math.max(0, Math.min(n, v));

export function removeRange(units: readonly string[], a: number, b: number): Edited {
  let lo = clamp(Math.min(a, b), units.length);
  const hi = clamp(Math.max(a, b), units.length);
  const out = [...units.slice(0, lo), ...units.slice(hi)];
  if (units.slice(lo, hi).some(isToken)) {
    // A chip taken out of "a_{x}_b" must not leave "a__b", nor a separator hanging at an end.
    if (isSeparator(out[lo - 1]) && isSeparator(out[lo])) out.splice(lo, 1);
    else if (lo === 0 && isSeparator(out[0])) out.splice(0, 1);
    else if (lo === out.length && isSeparator(out[lo - 1])) {
      out.splice(lo - 1, 1);
      lo -= 1;
    }
  }
  return { units: out, caret: lo };
}

const collapsed = (s: UnitSel) => s.anchor === s.focus;

export function backspace(units: readonly string[], sel: UnitSel): Edited {
  if (!collapsed(sel)) return removeRange(units, sel.anchor, sel.focus);
  const c = clamp(sel.focus, units.length);
  if (c === 0) return { units: [...units], caret: 0 };
  return removeRange(units, c - 1, c);
}

export function deleteForward(units: readonly string[], sel: UnitSel): Edited {
  if (!collapsed(sel)) return removeRange(units, sel.anchor, sel.focus);
  const c = clamp(sel.focus, units.length);
  if (c === units.length) return { units: [...units], caret: c };
  return removeRange(units, c, c + 1);
}

function dropSelection(units: readonly string[], sel: UnitSel): Edited {
  return collapsed(sel) ? { units: [...units], caret: clamp(sel.focus, units.length) } : removeRange(units, sel.anchor, sel.focus);
}

export function insertToken(units: readonly string[], sel: UnitSel, word: string): Edited {
  const token = word.startsWith("{") ? word : `{${word}}`;
  const { units: out, caret } = dropSelection(units, sel);
  const piece: string[] = [];
  if (isToken(out[caret - 1])) piece.push("_");
  piece.push(token);
  const behind = caret + piece.length;
  if (isToken(out[caret])) piece.push("_");
  out.splice(caret, 0, ...piece);
  return { units: out, caret: behind };
}

/** Typed or pasted text: line breaks and tabs become one blank, and "{seq}" becomes a chip. */
export function insertText(units: readonly string[], sel: UnitSel, text: string): Edited {
  const { units: out, caret } = dropSelection(units, sel);
  const piece = toUnits(text.replace(/[\r\n\t]+/g, " "));
  out.splice(caret, 0, ...piece);
  return { units: out, caret: caret + piece.length };
}

export interface CaretKey {
  key: string;
  shift?: boolean;
  /** Ctrl (⌘ on a Mac keyboard). */
  mod?: boolean;
  alt?: boolean;
}

/** The selection after a caret key, or null where the key is left to the system. */
export function moveCaret(sel: UnitSel, length: number, k: CaretKey): UnitSel | null {
  const left = k.key === "ArrowLeft";
  const right = k.key === "ArrowRight";
  if (!left && !right && k.key !== "Home" && k.key !== "End") return null;
  if ((left || right) && k.alt && !k.mod) return null;
  let to: number;
  if (k.key === "Home" || (left && k.mod)) to = 0;
  else if (k.key === "End" || (right && k.mod)) to = length;
  else if (!k.shift && !collapsed(sel)) to = left ? Math.min(sel.anchor, sel.focus) : Math.max(sel.anchor, sel.focus);
  else to = clamp(sel.focus + (left ? -1 : 1), length);
  return k.shift ? { anchor: sel.anchor, focus: to } : { anchor: to, focus: to };
}

/** The unit index at a position in the template text; a position inside a token falls behind it. */
export function unitAtTextPos(units: readonly string[], pos: number): number {
  let at = 0;
  for (let i = 0; i < units.length; i++) {
    if (at >= pos) return i;
    at += Array.from(units[i]).length;
  }
  return units.length;
}
