// Sources for new heal spots: a clean patch whose surroundings match the spot's own. Candidates
// lie on rings 2.2 to 4 radii out; each is scored by how well the band around it matches the
// band around the spot (what a heal carries in is the difference along the rim), with a
// penalty for crossing a skin-map edge (a lip, an eye, the face's outline) and no candidate
// over another spot.

import type { SourcePixels } from "./sourcePixels";

export interface SpotAround {
  x: number;
  y: number;
  /** Radius as a fraction of the picture's width. */
  r: number;
}

export interface SpotSourceOptions {
  /** Spots already on the photo: a source disc must not lie over one. */
  spots?: readonly SpotAround[];
  /** Edge strength 0..1 of the skin map at a picture position (fractions); none: no edges. */
  edge?: (x: number, y: number) => number;
}

const RINGS = [2.2, 2.8, 3.4, 4];
const ANGLES = 16;
const RIM = 24;

/** The picture's colour at pixel coordinates (clamped), 0..255 per channel. */
function at(pic: SourcePixels, x: number, y: number): [number, number, number] {
  const xi = Math.min(pic.w - 1, Math.max(0, Math.round(x)));
  const yi = Math.min(pic.h - 1, Math.max(0, Math.round(y)));
  const i = (yi * pic.w + xi) * 3;
  return [pic.px[i], pic.px[i + 1], pic.px[i + 2]];
}

/** Mean squared colour difference between the bands around two discs of radius R (pixels). */
function bandMismatch(pic: SourcePixels, ax: number, ay: number, bx: number, by: number, R: number): number {
  let sum = 0;
  for (const k of [1.0, 1.25]) {
    for (let j = 0; j < RIM; j++) {
      const t = (2 * Math.PI * j) / RIM;
      const ox = Math.cos(t) * R * k;
      const oy = Math.sin(t) * R * k;
      const p = at(pic, ax + ox, ay + oy);
      const q = at(pic, bx + ox, by + oy);
      sum += (p[0] - q[0]) ** 2 + (p[1] - q[1]) ** 2 + (p[2] - q[2]) ** 2;
    }
  }
  return sum / (2 * RIM * 3);
}

/** The spread of the disc's own colours: a patch with an edge or a blemish in it scores worse. */
function unevenness(pic: SourcePixels, cx: number, cy: number, R: number): number {
  const pts: [number, number, number][] = [];
  for (const k of [0, 0.5, 0.9]) {
    const n = k === 0 ? 1 : 12;
    for (let j = 0; j < n; j++) {
      const t = (2 * Math.PI * j) / n;
      pts.push(at(pic, cx + Math.cos(t) * R * k, cy + Math.sin(t) * R * k));
    }
  }
  const mean = [0, 1, 2].map((c) => pts.reduce((s, p) => s + p[c], 0) / pts.length);
  return pts.reduce((s, p) => s + (p[0] - mean[0]) ** 2 + (p[1] - mean[1]) ** 2 + (p[2] - mean[2]) ** 2, 0) / (pts.length * 3);
}

/**
 * The best source for a spot at (x, y) (fractions of the picture) with radius r (a fraction of
 * its width), or null when no candidate disc fits inside the picture off the other spots.
 */
export function chooseSpotSource(pic: SourcePixels, x: number, y: number, r: number, opts: SpotSourceOptions = {}): { x: number; y: number } | null {
  const R = Math.max(1, r * pic.w);
  const cx = x * pic.w;
  const cy = y * pic.h;
  let best: { x: number; y: number; score: number } | null = null;
  for (const ring of RINGS) {
    for (let a = 0; a < ANGLES; a++) {
      const t = (2 * Math.PI * a) / ANGLES;
      const sx = cx + Math.cos(t) * ring * R;
      const sy = cy + Math.sin(t) * ring * R;
      if (sx - R * 1.25 < 0 || sy - R * 1.25 < 0 || sx + R * 1.25 > pic.w || sy + R * 1.25 > pic.h) continue;
      const fx = sx / pic.w;
      const fy = sy / pic.h;
      const over = (opts.spots ?? []).some((s) => Math.hypot((s.x - fx) * pic.w, (s.y - fy) * pic.h) < (s.r * pic.w + R) * 1.05);
      if (over) continue;
      let edge = 0;
      if (opts.edge) {
        for (let j = 0; j < 8; j++) {
          const u = (2 * Math.PI * j) / 8;
          edge = Math.max(edge, opts.edge((sx + Math.cos(u) * R) / pic.w, (sy + Math.sin(u) * R) / pic.h));
        }
        edge = Math.max(edge, opts.edge(fx, fy));
      }
      // Nearer rings are slightly preferred: the same skin is likelier close by.
      const score = (bandMismatch(pic, cx, cy, sx, sy, R) + 0.5 * unevenness(pic, sx, sy, R)) * (1 + 0.05 * (ring - RINGS[0])) + 4000 * edge;
      if (!best || score < best.score) best = { x: fx, y: fy, score };
    }
  }
  return best ? { x: best.x, y: best.y } : null;
}

/** Edge strength 0..1 of a grey mask (the skin map's skin) at picture fractions: its local gradient. */
export function maskEdges(mask: { w: number; h: number; data: Uint8Array }): (x: number, y: number) => number {
  return (x, y) => {
    const px = Math.round(x * (mask.w - 1));
    const py = Math.round(y * (mask.h - 1));
    const v = (i: number, j: number) => mask.data[Math.min(mask.h - 1, Math.max(0, j)) * mask.w + Math.min(mask.w - 1, Math.max(0, i))] / 255;
    const gx = v(px + 1, py) - v(px - 1, py);
    const gy = v(px, py + 1) - v(px, py - 1);
    return Math.min(1, Math.hypot(gx, gy));
  };
}
