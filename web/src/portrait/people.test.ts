import { describe, expect, it, vi } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { clearPerson, copyPerson, foldPerson, matchFaces, predetect, unfoldPerson, updatePerson, type Detection } from "./people";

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

  it("matches below 0.75 of the larger size, with x in the picture's aspect", () => {
    // Entry 0.1 wide; a face 0.1 wide moved along x by d / 1.5 is d sizes away.
    const cases: { dx: number; dy: number; size: number; match: boolean }[] = [
      { dx: 0.074 / 1.5, dy: 0, size: 0.1, match: true },
      { dx: 0.076 / 1.5, dy: 0, size: 0.1, match: false },
      { dx: 0, dy: 0.074, size: 0.1, match: true },
      { dx: 0, dy: 0.076, size: 0.1, match: false },
      // The larger of the two sizes counts: 0.1 apart is 0.5 of a 0.2 face.
      { dx: 0, dy: 0.1, size: 0.2, match: true },
    ];
    for (const c of cases) {
      const d: Detection = { faces: [{ x: 0.5 + c.dx, y: 0.5 + c.dy, size: c.size }], aspect: 1.5 };
      expect({ c, m: matchFaces(d, [{ id: "a", at: { x: 0.5, y: 0.5 }, size: 0.1 }]).get(0) }).toEqual({ c, m: c.match ? 0 : undefined });
    }
    // Two faces near one entry: the closer takes it, the other stays without.
    const two: Detection = { faces: [{ x: 0.53, y: 0.5, size: 0.1 }, { x: 0.51, y: 0.5, size: 0.1 }], aspect: 1 };
    expect([...matchFaces(two, [{ id: "a", at: { x: 0.5, y: 0.5 }, size: 0.1 }])]).toEqual([[1, 0]]);
  });

  it("updates keep only entries that are off or hold values; copies and clearing", () => {
    let a = updatePerson(defaultAdjust(), detection, 0, (e) => {
      e.skinRetouch = { smooth: 20 };
    });
    a = updatePerson(a, detection, 1, (e) => {
      e.off = true;
    });
    expect(a.people).toMatchObject([{ at: { x: 0.7 }, skinRetouch: { smooth: 20 } }, { at: { x: 0.2 }, off: true }]);
    // A change that leaves an entry empty drops it.
    const emptied = updatePerson(a, detection, 0, (e) => {
      delete e.skinRetouch;
    });
    expect(emptied.people).toMatchObject([{ at: { x: 0.2 }, off: true }]);
    // The copy takes the values and leaves the target's off mark.
    const copied = copyPerson(a, detection, 0, [0, 1]) as { people: Record<string, unknown>[] };
    expect(copied.people[1]).toMatchObject({ off: true, skinRetouch: { smooth: 20 } });
    expect(copied.people[0]).toEqual((a.people as unknown[])[0]);
    // Clearing keeps the entry's id and place only.
    const cleared = clearPerson(copied as never, detection, 1) as { people: Record<string, unknown>[] };
    expect(Object.keys(cleared.people[1]).sort()).toEqual(["at", "id", "size"]);
    expect(cleared.people[1].id).toBe(copied.people[1].id);
    expect(clearPerson(defaultAdjust(), detection, 0).people).toBeUndefined();
  });

  it("predetect runs the steps of each photo file once, and a failing photo does not stop the rest", async () => {
    const records = vi.fn(async (address: string) => (address.includes("bad") ? Promise.reject(new Error("no")) : null));
    await expect(predetect(["/x/bad.jpg", "/x/bad.jpg#v1"], true, records)).resolves.toBeUndefined();
    expect(records).toHaveBeenCalledTimes(1);
  });
});
