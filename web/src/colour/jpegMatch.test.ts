import { describe, expect, it } from "vitest";
import { defaultAdjust } from "../develop/adjust";
import { srgbDecode, srgbEncode } from "../develop/renderer/colour";
import type { Info } from "../core/types";
import type { RgbImage } from "./faces";
import { closestFrame, fitForPhoto, fitJpegMatch, knotCurve, labDistance, monotoneKnots } from "./jpegMatch";

const LUM = [0.2126, 0.7152, 0.0722];
const TRUE_M = [1.08, -0.06, -0.02, -0.04, 1.1, -0.06, 0.02, -0.12, 1.1];
const trueCurve = (e: number) => Math.min(1, e ** 0.8 * 1.02);

/** A picture of 4 x 4 blocks of pseudo-random colours, linear values in 0.02..0.7. */
function blocksImage(w: number, h: number, colourOf: (i: number) => number[]): RgbImage {
  const rgb = new Uint8Array(w * h * 3);
  for (let by = 0; by < h / 4; by++) {
    for (let bx = 0; bx < w / 4; bx++) {
      const px = colourOf(by * (w / 4) + bx).map((v) => Math.round(srgbEncode(Math.min(1, Math.max(0, v))) * 255));
      for (let y = by * 4; y < by * 4 + 4; y++) for (let x = bx * 4; x < bx * 4 + 4; x++) rgb.set(px, (y * w + x) * 3);
    }
  }
  return { w, h, rgb };
}

let seed = 7;
const rand = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
const colours = Array.from({ length: 64 * 48 }, () => [0.02 + 0.68 * rand(), 0.02 + 0.68 * rand(), 0.02 + 0.68 * rand()]);

/** What the camera made of a linear colour: the matrix, then the curve on the encoded luminance. */
function cameraOf(r: number[]): number[] {
  const c = [0, 1, 2].map((k) => TRUE_M[k * 3] * r[0] + TRUE_M[k * 3 + 1] * r[1] + TRUE_M[k * 3 + 2] * r[2]);
  const A = Math.max(1e-6, c[0] * LUM[0] + c[1] * LUM[1] + c[2] * LUM[2]);
  const g = srgbDecode(trueCurve(srgbEncode(A))) / A;
  return c.map((v) => v * g);
}

describe("camera-JPEG match", () => {
  const ours = blocksImage(256, 192, (i) => colours[i]);
  const camera = blocksImage(256, 192, (i) => cameraOf(colours[i]));

  it("recovers a known matrix and curve", () => {
    const fit = fitJpegMatch(ours, camera);
    // The ridge holds the matrix a little towards the identity.
    fit.m.forEach((v, i) => expect(Math.abs(v - TRUE_M[i])).toBeLessThan(0.08));
    const off = (m: number[]) => m.reduce((s, v, i) => s + Math.abs(v - TRUE_M[i]), 0);
    expect(off(fit.m)).toBeLessThan(off([1, 0, 0, 0, 1, 0, 0, 0, 1]) / 2);
    // The match applied to our colours lands near the camera's.
    const apply = (r: number[]) => {
      const c = [0, 1, 2].map((k) => fit.m[k * 3] * r[0] + fit.m[k * 3 + 1] * r[1] + fit.m[k * 3 + 2] * r[2]);
      const A = Math.max(1e-6, c[0] * LUM[0] + c[1] * LUM[1] + c[2] * LUM[2]);
      return c.map((v) => (v * srgbDecode(knotCurve(fit.c, srgbEncode(A)))) / A);
    };
    const err = (f: (r: number[]) => number[]) => colours.reduce((s, r) => s + Math.hypot(...f(r).map((v, k) => v - cameraOf(r)[k])), 0);
    expect(err(apply)).toBeLessThan(err((r) => r) / 4);
    for (let k = 2; k <= 14; k++) expect(knotCurve(fit.c, k / 16)).toBeCloseTo(trueCurve(k / 16), 1);
    expect(fit.c.every((v, i) => i === 0 || v >= fit.c[i - 1])).toBe(true);
  });

  it("monotone regression pools decreasing bins and keeps knots inside 0..1", () => {
    const E = [0.1, 0.2, 0.3, 0.4, 0.5, 0.6];
    const t = [0.1, 0.5, 0.3, 0.4, 0.9, 1.4];
    const k = monotoneKnots(E, t);
    expect(k.every((v, i) => v >= 0 && v <= 1 && (i === 0 || v >= k[i - 1]))).toBe(true);
    expect(monotoneKnots([], [])).toEqual(Array.from({ length: 17 }, (_, i) => i / 16));
  });

  it("no usable pixel is no measurement, not a perfect match", () => {
    const blown = { w: 40, h: 40, rgb: new Uint8Array(40 * 40 * 3).fill(255) };
    const black = { w: 40, h: 40, rgb: new Uint8Array(40 * 40 * 3) };
    expect(labDistance(ours, { ...ours, rgb: ours.rgb })).toBe(0);
    expect(labDistance({ ...blown }, blown)).toBeNull();
    expect(labDistance(black, black, [{ x0: 0, y0: 0, x1: 10, y1: 10 }])).toBeNull();
    expect(closestFrame(blown, [blown, black])).toBeNull();
  });

  it("picks the closer of the two turned frames", () => {
    const near = blocksImage(256, 192, (i) => colours[i].map((v) => v * 1.05));
    const far = blocksImage(256, 192, (i) => colours[(i + 7) % colours.length]);
    expect(closestFrame(ours, [far, near])?.frame).toBe(near);
    expect(closestFrame(ours, [near, near])?.frame).toBe(near);
  });

  it("fitForPhoto: no frame, or no frame close enough, gives null", async () => {
    const info = { kind: "raw", make: "M", model: "X", width: 256, height: 192 } as unknown as Info;
    const render = async () => ours;
    expect(await fitForPhoto("/p/a.dng", defaultAdjust(), info, { render, frames: async () => [] })).toBeNull();
    expect(await fitForPhoto("/p/a.dng", defaultAdjust(), info, { render, frames: () => Promise.reject(new Error("no preview")) })).toBeNull();
    const grey = blocksImage(256, 192, () => [0.9, 0.02, 0.9]);
    expect(await fitForPhoto("/p/a.dng", defaultAdjust(), info, { render, frames: async () => [grey] })).toBeNull();
    const fit = await fitForPhoto("/p/a.dng", { ...defaultAdjust(), jpegMatch: { m: [], c: [] } }, info, { render, frames: async () => [camera] });
    expect(fit?.m).toHaveLength(9);
    expect(fit?.c).toHaveLength(17);
  });
});
