import { describe, expect, it } from "vitest";
import { backspace, deleteForward, insertText, insertToken, moveCaret, removeRange, tokenLabel, toUnits, unitAtTextPos, unitsText } from "./tokenText";

const at = (c: number) => ({ anchor: c, focus: c });
const show = (e: { units: string[]; caret: number }) => [unitsText(e.units), e.caret];

describe("template units", () => {
  it("split tokens (with a width) as one unit and every other code point as one", () => {
    expect(toUnits("{session}_{seq:4}x")).toEqual(["{session}", "_", "{seq:4}", "x"]);
    // Not tokens: an empty word, a blank inside, an open brace; an astral character stays whole.
    expect(toUnits("{}{a b}{x")).toHaveLength(9);
    expect(toUnits("a😀b")).toEqual(["a", "😀", "b"]);
  });

  it("label a token by its word, and an unknown word by itself", () => {
    expect(tokenLabel("{seq:4}")).toBe("번호");
    expect(tokenLabel("{seq4}")).toBe("4자리 번호");
    expect(tokenLabel("{lens}")).toBe("lens");
    expect(tokenLabel("{constructor}")).toBe("constructor");
  });

  it("remove a chip and tidy the separator at the seam", () => {
    const cases: [string, number, number, string, number][] = [
      // text, from, to, result, caret
      ["{session}_{seq}", 0, 1, "{seq}", 0], // at the start the separator after it goes
      ["{date}_{seq}_x", 2, 3, "{date}_x", 2], // separators on both sides: the one after goes
      ["x_{seq}", 2, 3, "x", 1], // at the end the separator before it goes
      ["a-{seq}-b", 3, 2, "a-b", 2], // ends given the wrong way round
      ["a__b", 1, 2, "a_b", 1], // no chip removed: nothing tidied
      ["{a}", -5, 9, "", 0], // clamped
    ];
    for (const [text, a, b, want, caret] of cases) expect(show(removeRange(toUnits(text), a, b)), text).toEqual([want, caret]);
  });

  it("backspace and delete take one unit, a selection, or nothing at the ends", () => {
    const u = toUnits("ab{seq}");
    expect(show(backspace(u, at(3)))).toEqual(["ab", 2]);
    expect(show(backspace(u, at(0)))).toEqual(["ab{seq}", 0]);
    expect(show(backspace(u, { anchor: 1, focus: 3 }))).toEqual(["a", 1]);
    expect(show(deleteForward(u, at(2)))).toEqual(["ab", 2]);
    expect(show(deleteForward(u, at(3)))).toEqual(["ab{seq}", 3]);
    expect(show(deleteForward(u, { anchor: 2, focus: 0 }))).toEqual(["{seq}", 0]);
  });

  it("insert a token with a separator next to a neighbouring chip", () => {
    const cases: [string, number, string, string, number][] = [
      ["{session}", 1, "seq", "{session}_{seq}", 3],
      ["{a}{b}", 1, "seq", "{a}_{seq}_{b}", 3],
      ["ab", 1, "{date6}", "a{date6}b", 2],
      ["", 0, "seq:4", "{seq:4}", 1],
    ];
    for (const [text, c, w, want, caret] of cases) expect(show(insertToken(toUnits(text), at(c), w)), text).toEqual([want, caret]);
    // A selection goes first.
    expect(show(insertToken(toUnits("abc"), { anchor: 1, focus: 2 }, "seq"))).toEqual(["a{seq}c", 2]);
  });

  it("insert text with line breaks and tabs as one blank, and typed tokens as chips", () => {
    expect(show(insertText(toUnits("ab"), at(1), "x\r\n\ty"))).toEqual(["ax yb", 4]);
    expect(show(insertText(toUnits("ab"), { anchor: 0, focus: 2 }, "{seq:4}"))).toEqual(["{seq:4}", 1]);
  });

  it("move the caret by unit, collapse a selection, and leave Alt-arrows to the system", () => {
    const sel = { anchor: 1, focus: 3 };
    const cases: [Parameters<typeof moveCaret>[2], ReturnType<typeof moveCaret>][] = [
      [{ key: "ArrowLeft" }, at(1)],
      [{ key: "ArrowRight" }, at(3)],
      [{ key: "ArrowRight", shift: true }, { anchor: 1, focus: 4 }],
      [{ key: "ArrowLeft", shift: true }, { anchor: 1, focus: 2 }],
      [{ key: "Home", shift: true }, { anchor: 1, focus: 0 }],
      [{ key: "ArrowRight", mod: true }, at(4)],
      [{ key: "ArrowLeft", alt: true }, null],
      [{ key: "ArrowUp" }, null],
    ];
    for (const [k, want] of cases) expect(moveCaret(sel, 4, k), JSON.stringify(k)).toEqual(want);
    expect(moveCaret(at(4), 4, { key: "ArrowRight" })).toEqual(at(4));
    expect(moveCaret(at(0), 4, { key: "ArrowLeft" })).toEqual(at(0));
  });

  it("find the unit of a text position, behind a token it falls inside", () => {
    const u = toUnits("a{seq}b");
    expect([0, 1, 2, 6, 7, 8, 99].map((p) => unitAtTextPos(u, p))).toEqual([0, 1, 2, 2, 3, 3, 3]);
  });
});
