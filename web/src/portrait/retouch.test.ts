import { describe, expect, it } from "vitest";
import { defaultAdjust, type Adjust } from "../develop/adjust";
import type { Detection } from "./people";
import {
  FACE_PRESETS, HAIR_PRESETS, SKIN_FINISH, SKIN_PRESETS, applyHairPreset, applySkinFinish, applySkinPreset, dropStrokes, eyeNote,
  faceFixNote, personLabels, presetOn, setLiquifyValue, setPersonOff, setPortraitValue, toggleFacePreset,
} from "./retouch";

const rec = (over: Partial<Adjust> = {}): Adjust => ({ ...defaultAdjust(), ...over });
const preset = <T extends { id: string }>(list: readonly T[], id: string): T => list.find((p) => p.id === id) as T;

describe("portrait values", () => {
  it("drop a key set to 0 and a group left empty", () => {
    const cases: [string, Partial<Adjust>, Parameters<typeof setPortraitValue>[1], string, number, unknown][] = [
      ["last hair value", { hair: { shine: 30 } }, "hair", "shine", 0, undefined],
      ["one of two face-fix values", { faceFix: { sclera: 10, liner: 5 } }, "faceFix", "sclera", 0, { liner: 5 }],
      ["last face-fix value", { faceFix: { flyOut: 4 } }, "faceFix", "flyOut", 0, undefined],
      ["a new skin value", {}, "skinRetouch", "smooth", 12, { smooth: 12 }],
      ["a negative backdrop value", { backdrop: { blur: 40 } }, "backdrop", "bright", -20, { blur: 40, bright: -20 }],
    ];
    for (const [name, start, field, key, v, want] of cases) {
      const a = rec(start);
      setPortraitValue(a, field, key, v);
      expect(a[field], name).toEqual(want);
      expect(field in a, name).toBe(want !== undefined);
    }
  });

  it("a skin preset replaces every skin value; a finish changes only shine, glow and sharpness", () => {
    const a = rec({ skinRetouch: { smooth: 70, volume: 30, shine: 5 } });
    applySkinFinish(a, preset(SKIN_FINISH, "satin"));
    expect(a.skinRetouch).toEqual({ smooth: 70, volume: 30, glow: 28, sharp: 4 });
    applySkinPreset(a, preset(SKIN_PRESETS, "natural"));
    expect(a.skinRetouch).toMatchObject({ smooth: 24, redness: 42, bodyLift: 27 });
    expect(a.skinRetouch).not.toHaveProperty("volume");
    expect(a.skinRetouch).not.toHaveProperty("texture"); // a preset's 0 is no value either
  });

  it("a hair preset replaces the hair values and keeps the flyaway ones", () => {
    const a = rec({ hair: { grey: 50, hue: 10 }, faceFix: { flyOut: 20, flyIn: 10 } });
    applyHairPreset(a, preset(HAIR_PRESETS, "ash"));
    expect(a.hair).toEqual({ sat: -45, warm: -45, bright: 8 });
    expect(a.faceFix).toEqual({ flyOut: 20, flyIn: 10 });
  });

  it("a face preset clicked twice leaves the face values empty; on only while they equal it", () => {
    const vline = preset(FACE_PRESETS, "vline");
    const a = rec({ liquify: { face: { eyeSize: 20 }, body: { slim: 10 }, target: "main" } });
    toggleFacePreset(a, vline);
    expect(a.liquify).toEqual({ face: vline.values, body: { slim: 10 }, target: "main" });
    expect(presetOn({ ...vline.values }, vline)).toBe(true);
    expect(presetOn({ ...vline.values, eyeSize: 1 }, vline)).toBe(false);
    expect(presetOn({ ...vline.values, jawline: 44 }, vline)).toBe(false);
    toggleFacePreset(a, vline);
    expect(a.liquify).toEqual({ face: {}, body: { slim: 10 }, target: "main" });
  });

  it("a liquify slider writes its value with the drag mark; 0 removes the key; strokes drop one or all", () => {
    const a = rec({ liquify: { face: { jawline: 10 }, strokes: [{ n: 1 }, { n: 2 }] } });
    setLiquifyValue(a, "face", "jawline", 0, true);
    setLiquifyValue(a, "body", "waist", -30, true);
    expect(a.liquify).toEqual({ face: {}, body: { waist: -30 }, strokes: [{ n: 1 }, { n: 2 }], drag: 1 });
    dropStrokes(a, false);
    expect((a.liquify as { strokes: unknown[] }).strokes).toEqual([{ n: 1 }]);
    dropStrokes(a, false);
    expect(a.liquify).not.toHaveProperty("strokes");
  });
});

describe("the people bar", () => {
  const three: Detection = { faces: [{ x: 0.8, y: 0.4, size: 0.1 }, { x: 0.2, y: 0.5, size: 0.1 }, { x: 0.5, y: 0.5, size: 0.1 }], aspect: 1.5 };

  it("numbers people left to right", () => {
    expect([...personLabels(three)]).toEqual([[1, "인물 1"], [2, "인물 2"], [0, "인물 3"]]);
  });

  it("switching a person off and on again keeps their values and drops an entry left empty", () => {
    const a = rec({ people: [{ id: "x", at: { x: 0.21, y: 0.5 }, size: 0.1, skinRetouch: { smooth: 40 } }] });
    setPersonOff(a, three, 1, true);
    setPersonOff(a, three, 0, true);
    expect(a.people).toMatchObject([{ id: "x", off: true, skinRetouch: { smooth: 40 } }, { at: { x: 0.8, y: 0.4 }, off: true }]);
    setPersonOff(a, three, 0, false);
    setPersonOff(a, three, 1, false);
    expect(a.people).toEqual([{ id: "x", at: { x: 0.21, y: 0.5 }, size: 0.1, skinRetouch: { smooth: 40 } }]);
  });
});

describe("section notes", () => {
  it("say why a section has nothing to work on", () => {
    const small: Detection = { faces: [{ x: 0.5, y: 0.5, size: 0.01 }] };
    const big: Detection = { faces: [{ x: 0.5, y: 0.5, size: 0.2 }] };
    expect(eyeNote(small, true)).toBe("얼굴이 작아 건너뜀");
    expect(eyeNote(big, false)).toBe("뜬 눈 없음");
    expect(eyeNote(big, null)).toBeNull();
    expect(faceFixNote({ glare: 20, braces: 10 }, () => false)).toBe("반사광·교정기 없음");
    expect(faceFixNote({ glare: 20, braces: 10 }, (w) => w === "braces")).toBe("반사광 없음");
    expect(faceFixNote({ braces: 10 }, (w) => w === "braces")).toBeNull();
    expect(faceFixNote({ glare: 20 }, () => null)).toBeNull();
  });
});
