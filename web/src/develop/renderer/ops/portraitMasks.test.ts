import { describe, expect, it } from "vitest";
import { defaultAdjust, type Adjust } from "../../adjust";
import { PEOPLE_SLOTS, personSlots } from "./portraitMasks";
import { skinUniforms } from "./portraitSkin";

const faces = [0.1, 0.3, 0.5, 0.7, 0.9].map((x) => ({ x, y: 0.5, size: 0.1 }));
const people = { faces, aspect: 1.5 };
const entry = (i: number, more: object) => ({ id: `p${i}`, at: { x: faces[i].x, y: 0.5 }, size: 0.1, ...more });
const record = (people: unknown[], more: Partial<Adjust> = {}): Adjust => ({ ...defaultAdjust(), skinRetouch: { smooth: 50 }, ...more, people: people as Adjust["people"] });

describe("per-person value slots", () => {
  it("gives each face its slot: common, own, shared own, off", () => {
    const a = record([
      entry(0, { off: true }),
      entry(1, { skinRetouch: { smooth: 10 } }),
      entry(2, { skinRetouch: { smooth: 10 } }),
      // An entry without values, and one whose own group is empty, draw the common values.
      entry(3, {}),
      entry(4, { skinRetouch: {} }),
    ]);
    const { slots, of } = personSlots(a, people, skinUniforms);
    expect(of).toEqual([-1, 1, 1, 0, 0]);
    expect(slots[0][0][0]).toBeCloseTo(0.5);
    expect(slots[1][0][0]).toBeCloseTo(0.1);
  });

  it("replaces only the groups a person holds", () => {
    const a = record([entry(1, { faceFix: { sclera: 40 } })]);
    // The skin operator sees the common skin values for this person: no slot of its own.
    expect(personSlots(a, people, skinUniforms).of).toEqual([0, 0, 0, 0, 0]);
  });

  it("draws the common values past its slots, and everywhere without faces", () => {
    const a = record(faces.map((_, i) => entry(i, { skinRetouch: { smooth: 10 + i } })));
    const { slots, of } = personSlots(a, people, skinUniforms);
    expect(slots).toHaveLength(PEOPLE_SLOTS);
    expect(of).toEqual([1, 2, 3, 0, 0]);
    expect(personSlots(a, null, skinUniforms)).toEqual({ slots: [skinUniforms(a)], of: [] });
  });
});
