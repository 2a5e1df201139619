import { describe, expect, it } from "vitest";
import { lookTintMix, profileEv, warmGainMatrix } from "../cameraProfile";
import { apply3, XYZ_TO_REC2020 } from "../colour";
import { whiteXyz } from "../../../colour/wb";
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

  it("mixes a learned look's tint table in by the white balance's tint", () => {
    const cases: [unknown, number, number][] = [
      [[0, 20], -5, 0],
      [[0, 20], 0, 0],
      [[0, 20], 5, 0.25],
      [[0, 20], 20, 1],
      [[0, 20], 40, 1],
      [[10, 10], 9, 0],
      [[10, 10], 10, 1],
      [null, 50, 0],
      [[0, "20"], 50, 0],
    ];
    for (const [range, tint, share] of cases) expect(lookTintMix(range, tint)).toBeCloseTo(share, 9);
  });

  it("shifts white from one mired value to the other with a learned look's warm gain", () => {
    const m = warmGainMatrix([1e6 / 6500, 1e6 / 4500])!;
    const from = apply3(XYZ_TO_REC2020, whiteXyz(6500, 0));
    const to = apply3(XYZ_TO_REC2020, whiteXyz(4500, 0));
    apply3(m, from).forEach((v, i) => expect(v).toBeCloseTo(to[i], 5));
    // Towards more mired is warmer: a grey gains red and loses blue.
    const grey = apply3(m, [0.5, 0.5, 0.5]);
    expect(grey[0]).toBeGreaterThan(0.5);
    expect(grey[2]).toBeLessThan(0.5);
    for (const bad of [null, [200], [200, 0], [200, "250"], [200, 200]]) expect(warmGainMatrix(bad)).toBeNull();
  });
});
