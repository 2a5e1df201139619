import { describe, expect, it } from "vitest";
import { profileEv } from "../cameraProfile";
import type { ProfileRecord } from "../../../colour/profiles";
import { jpegMatchMatrix, jpegMatchOf, tintBandsOf } from "./profile";

describe("profile inputs", () => {
  it("adds a look's ISO offset to its base EV and the baseline offset", () => {
    const rec = { baselineOffset: 0.25, lutBase: { ev: -2, isoEv: [[100, 0], [400, 0.2]] } } as unknown as ProfileRecord;
    expect(profileEv(rec, 200)).toBeCloseTo(0.25 - 2 + 0.1, 9);
    expect(profileEv({ baselineOffset: Number.NaN } as unknown as ProfileRecord, 100)).toBe(0);
  });

  it("takes only well-formed camera-JPEG matches and tint bands", () => {
    const c = Array.from({ length: 17 }, (_, i) => i / 16);
    expect(jpegMatchOf({ jpegMatch: { m: [1, 0, 0, 0, 1, 0, 0, 0, 1], c } })).not.toBeNull();
    for (const bad of [null, { m: [1, 0, 0], c }, { m: [1, 0, 0, 0, 1, 0, 0, 0, "x"], c }, { m: [1, 0, 0, 0, 1, 0, 0, 0, 1], c: c.slice(1) }]) expect(jpegMatchOf({ jpegMatch: bad })).toBeNull();
    expect(tintBandsOf(Array.from({ length: 16 }, () => [1, 1.1, 0.9]))).toHaveLength(48);
    expect(tintBandsOf(Array.from({ length: 16 }, () => [1, 0, 1]))).toBeNull();
    expect(tintBandsOf(Array.from({ length: 15 }, () => [1, 1, 1]))).toBeNull();
  });

  it("carries the identity match to the identity in the working primaries", () => {
    jpegMatchMatrix([1, 0, 0, 0, 1, 0, 0, 0, 1]).forEach((v, i) => expect(v).toBeCloseTo(i % 4 === 0 ? 1 : 0, 6));
  });
});
