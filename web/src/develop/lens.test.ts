import { describe, expect, it } from "vitest";
import { defaultAdjust, type Lens } from "./adjust";
import { lensGain, lensModel, lensSource, parseLensProfile } from "./lens";

const on: Lens = { ...defaultAdjust().lens, autoScale: false };

// The calibration library's own answers (tools/lens_oracle, built with the native tree; the
// test script names it in HV_LENS_ORACLE). The page's sources carry no Node typings, so the
// Node modules are taken untyped.
const node = (name: string) => import(/* @vite-ignore */ name);
const { execFileSync } = (await node("node:child_process")) as { execFileSync(file: string, args: string[], opts: object): { toString(): string } };
const { existsSync } = (await node("node:fs")) as { existsSync(path: string | URL): boolean };
const env = (globalThis as { process?: { env: Record<string, string | undefined> } }).process?.env ?? {};
const oracle = env.HV_LENS_ORACLE ?? new URL("../../../build/tools/lens_oracle", import.meta.url).pathname;

interface OracleRow {
  lens: string;
  focal: number;
  w: number;
  h: number;
  points: number[][];
}

describe("lens corrections", () => {
  // Named by the test script, it must be there; otherwise the test runs where a build left it.
  it.skipIf(!env.HV_LENS_ORACLE && !existsSync(oracle))("agree with the calibration library for every lens of its database, within 0.1 px at 24 MP", () => {
    const out = execFileSync(oracle, ["6000", "4000", "9"], { maxBuffer: 1 << 30, stdio: ["ignore", "pipe", "ignore"] }).toString();
    const rows = out.trim().split("\n").map((l) => JSON.parse(l) as OracleRow);
    expect(rows.length).toBeGreaterThan(1000);
    let worst = 0;
    let where = "";
    for (const r of rows) {
      const m = lensModel(parseLensProfile(r as never), on, r.w, r.h);
      for (const p of r.points) {
        for (let ch = 0; ch < 3; ch++) {
          // The library puts pixel centres on whole numbers; this module half a pixel further.
          const [x, y] = m ? lensSource(m, p[0] + 0.5, p[1] + 0.5, ch) : [p[0] + 0.5, p[1] + 0.5];
          const e = Math.hypot(x - 0.5 - p[2 + ch * 2], y - 0.5 - p[3 + ch * 2]);
          if (e > worst) {
            worst = e;
            where = `${r.lens} at ${r.focal} mm, point ${p[0]},${p[1]} channel ${ch}`;
          }
        }
      }
    }
    console.log(`lens corrections: ${rows.length} lens and focal length pairs, largest difference ${worst.toFixed(4)} px (${where})`);
    expect(worst, where).toBeLessThan(0.1);
  });

  it("reads the profile reply, and nothing to correct gives no model", () => {
    expect(parseLensProfile(null)).toBeNull();
    expect(parseLensProfile([1, 2] as never)).toBeNull();
    const p = parseLensProfile({ name: "X", crop: 1, distModel: "poly3", dist: [0.01], tcaModel: "none", tca: [], vig: [] })!;
    expect(p.aspect).toBe(1.5);
    expect(lensModel(p, { ...on, enabled: false }, 6000, 4000)).toBeNull();
    expect(lensModel(p, { ...on, distortion: 0 }, 6000, 4000)).toBeNull();
    expect(lensModel(null, on, 6000, 4000)).toBeNull();
    // The centre never moves.
    const m = lensModel(p, on, 6000, 4000)!;
    expect(lensSource(m, 3000, 2000)).toEqual([3000, 2000]);
  });

  it("hides the distorted border: with autoScale every border point finds light inside the frame", () => {
    // Pincushion correction pulls the corners outwards.
    const p = parseLensProfile({ crop: 1, distModel: "poly5", dist: [0.04, 0.01], tcaModel: "linear", tca: [1.0004, 0.9996], vig: [] });
    for (const autoScale of [false, true]) {
      const m = lensModel(p, { ...on, autoScale }, 6000, 4000)!;
      let outside = 0;
      for (let i = 0; i <= 100; i++) {
        for (const [x, y] of [[i * 60, 0], [i * 60, 4000], [0, i * 40], [6000, i * 40]]) {
          for (let ch = 0; ch < 3; ch++) {
            const [sx, sy] = lensSource(m, x, y, ch);
            if (sx < -1e-6 || sy < -1e-6 || sx > 6000 + 1e-6 || sy > 4000 + 1e-6) outside++;
          }
        }
      }
      if (autoScale) expect(outside).toBe(0);
      else expect(outside).toBeGreaterThan(0);
    }
  });

  it("light falloff brightens the corners by the profile's amount", () => {
    const p = parseLensProfile({ crop: 1, distModel: "none", dist: [], tcaModel: "none", tca: [], vig: [-0.3, 0, 0] });
    expect(lensModel(p, on, 6000, 4000)).toBeNull();
    const full = lensModel(p, { ...on, falloff: 100 }, 6000, 4000)!;
    const half = lensModel(p, { ...on, falloff: 50 }, 6000, 4000)!;
    expect(lensGain(full, 3000, 2000)).toBe(1);
    // r = 1 at the corner of a 3:2 calibration frame: 1 / (1 - 0.3).
    expect(lensGain(full, 0, 0)).toBeCloseTo(1 / 0.7, 3);
    expect(lensGain(half, 0, 0)).toBeCloseTo(1 + 0.5 * (1 / 0.7 - 1), 3);
  });
});
