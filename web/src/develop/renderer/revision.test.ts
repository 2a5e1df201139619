import { describe, expect, it } from "vitest";
import { FieldRevision } from "./revision";

describe("stage revisions", () => {
  it("stay for the same parts and for equal new ones, and go up when a read field changes", () => {
    const curves = { master: [{ x: 0, y: 0 }, { x: 1, y: 1 }] };
    const rev = new FieldRevision(["exposure", "curves"]);
    const first = rev.of({ exposure: 0, curves, saturation: 3 });
    expect(rev.of({ exposure: 0, curves, saturation: 40 })).toBe(first);
    expect(rev.of({ exposure: 0, curves: structuredClone(curves) })).toBe(first);
    expect(rev.of({ exposure: 0.5, curves })).toBe(first + 1);
    expect(rev.of({ exposure: 0.5, curves: { master: [{ x: 0, y: 0.1 }, { x: 1, y: 1 }] } })).toBe(first + 2);
  });
});
