import { describe, expect, it } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { foldPerson, matchFaces, unfoldPerson, type Detection } from "./people";

const detection: Detection = {
  faces: [
    { x: 0.7, y: 0.5, size: 0.1 },
    { x: 0.2, y: 0.5, size: 0.1 },
  ],
  aspect: 1.5,
};

describe("people settings", () => {
  it("matches faces to stored entries by scaled anchor distance, closest pairs first", () => {
    const entries = [
      { id: "a", at: { x: 0.23, y: 0.5 }, size: 0.1 },
      { id: "b", at: { x: 0.9, y: 0.5 }, size: 0.1 },
    ];
    // Face 1 is close to a; face 0 is 0.2 x 1.5 / 0.1 = 3 sizes from b: no match.
    expect([...matchFaces(detection, entries)]).toEqual([[1, 0]]);
  });

  it("fold and unfold keep each person's settings apart from the global ones", () => {
    const base = { ...defaultAdjust(), skinRetouch: { smooth: 5 }, liquify: { face: { eyes: 1 }, body: {}, strokes: [{ pts: [1] }] } };
    const folded = foldPerson(base, detection, 1);
    expect(folded.skinRetouch).toBeUndefined();
    expect(folded.liquify).toEqual({ face: {}, body: {}, strokes: [{ pts: [1] }] });
    folded.skinRetouch = { smooth: 40 };
    (folded.liquify as { face: object }).face = { jaw: 3 };
    const back = unfoldPerson(base, folded, detection, 1);
    expect(back.skinRetouch).toEqual({ smooth: 5 });
    expect(back.liquify).toEqual(base.liquify);
    expect(back.people).toMatchObject([{ at: { x: 0.2, y: 0.5 }, size: 0.1, skinRetouch: { smooth: 40 }, liquify: { face: { jaw: 3 }, body: {} } }]);
    // The same person folds back out with those settings.
    expect(foldPerson(back, detection, 1).skinRetouch).toEqual({ smooth: 40 });
    expect(foldPerson(back, detection, 0).skinRetouch).toBeUndefined();
  });

  it("an entry left without values is dropped", () => {
    const withPerson = unfoldPerson(defaultAdjust(), { ...defaultAdjust(), hair: { shine: 3 } }, detection, 0);
    expect(withPerson.people).toHaveLength(1);
    const cleared = unfoldPerson(withPerson, foldPerson(withPerson, detection, 0), detection, 0);
    const folded = foldPerson(withPerson, detection, 0);
    delete folded.hair;
    expect(unfoldPerson(withPerson, folded, detection, 0).people).toBeUndefined();
    expect(cleared.people).toHaveLength(1);
  });
});
