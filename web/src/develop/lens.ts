// Lens corrections of a photo from its `lens_profile` reply: where a corrected output point
// finds its light in the recorded frame (distortion, then the red and blue channels' lateral
// shift), and the brightness the lens lost there (vignetting). The shaders evaluate the same
// polynomials with the uniforms this module computes, so the CPU functions here are what the
// GPU does.
//
// Coordinates follow the calibration database's conventions: the image centre is the origin
// and r = 1 is half the shorter side of the calibration sensor (its crop factor and aspect
// ratio carried over to this frame); vignetting radii are 1 at the calibration frame's corner.
// Points given to and returned by this module are full-size source pixels, continuous, with
// (0, 0) at the top-left corner of the first pixel.

import type { Lens } from "./adjust";
import type { JsonValue } from "../core/types";

export interface LensProfile {
  name: string;
  crop: number;
  /** Width / height of the calibration frame (1.5 when the database names none). */
  aspect: number;
  distModel: string;
  dist: number[];
  tcaModel: string;
  tca: number[];
  vig: number[];
}

/** Everything the shaders need to correct one photo; null means nothing to correct. */
export interface LensModel {
  /** Image centre, full-size pixels. */
  cx: number;
  cy: number;
  /** Full-size pixels -> normalised units. */
  norm: number;
  /** Corrected output radius scale (autoScale), applied before the distortion. */
  scale: number;
  /** Distortion factor c0 + c1 r + c2 r^2 + c3 r^3 + c4 r^4, mixed towards 1 by the amount. */
  dist: [number, number, number, number, number];
  /** Lateral colour factors v + c r + b r^2 of red and blue (null when off). */
  tcaR: [number, number, number] | null;
  tcaB: [number, number, number] | null;
  /** Vignetting k1, k2, k3 (null without data or with falloff 0), its radius scale and amount. */
  vig: [number, number, number] | null;
  vigScale: number;
  falloff: number;
}

const num = (v: unknown, d: number): number => (typeof v === "number" && Number.isFinite(v) ? v : d);
const nums = (v: unknown): number[] => (Array.isArray(v) ? v.map((x) => num(x, 0)) : []);

/** The reply of `lens_profile`, or null for none or a malformed one. */
export function parseLensProfile(v: JsonValue | null | undefined): LensProfile | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const crop = num(o.crop, 1);
  const aspect = num(o.aspect, 1.5);
  return {
    name: typeof o.name === "string" ? o.name : "",
    crop: crop > 0 ? crop : 1,
    aspect: aspect >= 1 ? aspect : aspect > 0 ? 1 / aspect : 1.5,
    distModel: typeof o.distModel === "string" ? o.distModel : "none",
    dist: nums(o.dist),
    tcaModel: typeof o.tcaModel === "string" ? o.tcaModel : "none",
    tca: nums(o.tca),
    vig: nums(o.vig),
  };
}

function distFactor(p: LensProfile): [number, number, number, number, number] | null {
  const d = p.dist;
  switch (p.distModel) {
    case "poly3":
      return d.length >= 1 ? [1 - d[0], 0, d[0], 0, 0] : null;
    case "poly5":
      return d.length >= 2 ? [1, 0, d[0], 0, d[1]] : null;
    case "ptlens":
      return d.length >= 3 ? [1 - d[0] - d[1] - d[2], d[2], d[1], d[0], 0] : null;
    default:
      return null;
  }
}

/** Red and blue factors (v, c, b) from the profile's TCA terms (poly3: vr, cr, br, vb, cb, bb; linear: kr, kb). */
function tcaFactors(p: LensProfile): [[number, number, number], [number, number, number]] | null {
  const t = p.tca;
  if (p.tcaModel === "poly3" && t.length >= 6) return [[t[0], t[1], t[2]], [t[3], t[4], t[5]]];
  if (p.tcaModel === "linear" && t.length >= 2) return [[t[0], 0, 0], [t[1], 0, 0]];
  return null;
}

const polyAt = (f: readonly number[], r: number): number => f[0] + r * (f[1] + r * (f[2] + r * (f[3] + r * (f[4] ?? 0))));

/** Normalised corrected point -> normalised recorded point of channel 0 (red), 1 (green), 2 (blue). */
function mapNorm(m: LensModel, ux: number, uy: number, ch: number): [number, number] {
  let x = ux * m.scale;
  let y = uy * m.scale;
  const f = polyAt(m.dist, Math.hypot(x, y));
  x *= f;
  y *= f;
  const t = ch === 0 ? m.tcaR : ch === 2 ? m.tcaB : null;
  if (t) {
    const r = Math.hypot(x, y);
    const g = t[0] + r * (t[1] + r * t[2]);
    x *= g;
    y *= g;
  }
  return [x, y];
}

/**
 * The model for a photo of fullW x fullH (full-size pixels) with the record's lens fields, or
 * null when corrections are off or the profile has nothing to correct. The camera's crop
 * factor is taken to be the calibration's (the database's own default for a lens on its
 * maker's body).
 */
export function lensModel(profile: LensProfile | null, lens: Lens, fullW: number, fullH: number): LensModel | null {
  if (!profile || !lens.enabled) return null;
  const amount = Math.min(1, Math.max(0, num(lens.distortion, 100) / 100));
  const d = distFactor(profile);
  const tca = lens.tca ? tcaFactors(profile) : null;
  const falloff = Math.min(1, Math.max(0, num(lens.falloff, 0) / 100));
  const vig = profile.vig.length >= 3 && falloff > 0 ? ([profile.vig[0], profile.vig[1], profile.vig[2]] as [number, number, number]) : null;
  if ((!d || amount === 0) && !tca && !vig) return null;
  // The database measures pixel centres: a frame of W pixels spans W - 1 between them.
  const W = Math.max(1, fullW - 1);
  const H = Math.max(1, fullH - 1);
  const size = Math.min(W, H);
  const imageAspect = Math.max(W, H) / size;
  const calibAspect = Math.hypot(profile.aspect, 1);
  const correction = calibAspect / Math.hypot(imageAspect, 1);
  const dist: [number, number, number, number, number] = d ? (d.map((c, i) => (i === 0 ? 1 + amount * (c - 1) : amount * c)) as typeof dist) : [1, 0, 0, 0, 0];
  const m: LensModel = {
    cx: fullW / 2,
    cy: fullH / 2,
    norm: (2 / size) * correction,
    scale: 1,
    dist,
    tcaR: tca ? tca[0] : null,
    tcaB: tca ? tca[1] : null,
    vig,
    vigScale: 1 / calibAspect,
    falloff,
  };
  if (lens.autoScale && (d || tca)) m.scale = autoScale(m, fullW, fullH);
  return m;
}

/**
 * The largest scale of the corrected frame whose border still finds light inside the recorded
 * frame in every channel (the border is walked at 256 points a side; each point's reach is found
 * by bisection along its ray).
 */
function autoScale(m: LensModel, fullW: number, fullH: number): number {
  const mx = (fullW / 2) * m.norm;
  const my = (fullH / 2) * m.norm;
  const inside = (s: number, ux: number, uy: number) => {
    for (let ch = 0; ch < 3; ch++) {
      const [x, y] = mapNorm({ ...m, scale: s }, ux, uy, ch);
      if (Math.abs(x) > mx + 1e-9 || Math.abs(y) > my + 1e-9) return false;
    }
    return true;
  };
  let best = 4;
  const n = 256;
  for (let i = 0; i <= n; i++) {
    const t = (i / n) * 2 - 1;
    for (const [ux, uy] of [[t * mx, my], [t * mx, -my], [mx, t * my], [-mx, t * my]]) {
      let lo = 0.25;
      let hi = best;
      if (inside(hi, ux, uy)) continue;
      if (!inside(lo, ux, uy)) continue;
      for (let k = 0; k < 40; k++) {
        const mid = (lo + hi) / 2;
        if (inside(mid, ux, uy)) lo = mid;
        else hi = mid;
      }
      best = Math.min(best, lo);
    }
  }
  // A hair inside, so the border between two walked points stays covered too.
  return best * (1 - 1e-4);
}

/** Corrected full-size point -> where channel `ch` (0 red, 1 green, 2 blue) of it was recorded. */
export function lensSource(m: LensModel, x: number, y: number, ch = 1): [number, number] {
  const [dx, dy] = mapNorm(m, (x - m.cx) * m.norm, (y - m.cy) * m.norm, ch);
  return [dx / m.norm + m.cx, dy / m.norm + m.cy];
}

/** The gain that undoes the lens's light falloff at a recorded full-size point (1 without). */
export function lensGain(m: LensModel, x: number, y: number): number {
  if (!m.vig) return 1;
  const r = Math.hypot(x - m.cx, y - m.cy) * m.norm * m.vigScale;
  const r2 = r * r;
  const v = 1 + r2 * (m.vig[0] + r2 * (m.vig[1] + r2 * m.vig[2]));
  return 1 + m.falloff * (1 / Math.max(v, 0.05) - 1);
}
