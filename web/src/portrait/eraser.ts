// The AI eraser's inpainting: PatchMatch (randomised nearest-neighbour patch search) over an
// image pyramid. Each hole pixel's patch is matched to a patch lying wholly outside the hole
// (propagation from neighbours, then random search in shrinking windows), and the hole is
// filled by voting: every pixel takes the mean of what the overlapping matched patches say.
// Coarse scales settle the structure, finer ones the texture.

export interface Picture {
  w: number;
  h: number;
  /** RGB floats, three a pixel, top row first. */
  rgb: Float32Array;
}

export interface InpaintOptions {
  /** Half the patch side (a patch is 2 x half + 1 pixels wide). */
  half?: number;
  /** Search-and-vote rounds per scale. */
  rounds?: number;
  /** The random search's generator (tests pass a seeded one). */
  random?: () => number;
}

/** A seeded generator (mulberry32) so a fill is the same each time it is made. */
export function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function half(p: Picture): Picture {
  const w = Math.max(1, p.w >> 1);
  const h = Math.max(1, p.h >> 1);
  const rgb = new Float32Array(w * h * 3);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++)
      for (let c = 0; c < 3; c++) {
        let s = 0;
        for (let j = 0; j < 2; j++) for (let i = 0; i < 2; i++) s += p.rgb[((Math.min(p.h - 1, 2 * y + j) * p.w + Math.min(p.w - 1, 2 * x + i)) * 3) + c];
        rgb[(y * w + x) * 3 + c] = s / 4;
      }
  return { w, h, rgb };
}

/** The hole at half size: a coarse pixel is a hole when any of its four is. */
function halfHole(hole: Uint8Array, w: number, h: number): Uint8Array {
  const W = Math.max(1, w >> 1);
  const H = Math.max(1, h >> 1);
  const out = new Uint8Array(W * H);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++)
      for (let j = 0; j < 2; j++) for (let i = 0; i < 2; i++) if (hole[Math.min(h - 1, 2 * y + j) * w + Math.min(w - 1, 2 * x + i)]) out[y * W + x] = 1;
  return out;
}

/** Fills the hole smoothly from its rim (repeated neighbour means): the coarsest scale's start. */
function diffuse(p: Picture, hole: Uint8Array): void {
  const { w, h, rgb } = p;
  const known = Uint8Array.from(hole, (v) => (v ? 0 : 1));
  for (let pass = 0; pass < w + h; pass++) {
    let left = 0;
    const next = known.slice();
    for (let i = 0; i < w * h; i++) {
      if (known[i]) continue;
      const x = i % w;
      const y = (i - x) / w;
      const s = [0, 0, 0];
      let n = 0;
      for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
        const X = x + dx;
        const Y = y + dy;
        if (X < 0 || Y < 0 || X >= w || Y >= h || !known[Y * w + X]) continue;
        for (let c = 0; c < 3; c++) s[c] += rgb[(Y * w + X) * 3 + c];
        n++;
      }
      if (!n) {
        left++;
        continue;
      }
      for (let c = 0; c < 3; c++) rgb[i * 3 + c] = s[c] / n;
      next[i] = 1;
    }
    known.set(next);
    if (!left) break;
  }
}

/** Inpaints the hole (1 = to fill) of the picture in place and returns it. */
export function inpaint(p: Picture, hole: Uint8Array, opts: InpaintOptions = {}): Picture {
  const r = opts.half ?? 3;
  const rounds = opts.rounds ?? 4;
  const rand = opts.random ?? seeded(1);
  // The pyramid: down until the hole is a few patches across or the picture small.
  const levels: { p: Picture; hole: Uint8Array }[] = [{ p, hole }];
  while (levels.length < 6) {
    const top = levels[levels.length - 1];
    if (Math.min(top.p.w, top.p.h) < 8 * (2 * r + 1)) break;
    levels.push({ p: half(top.p), hole: halfHole(top.hole, top.p.w, top.p.h) });
  }
  diffuse(levels[levels.length - 1].p, levels[levels.length - 1].hole);
  let nnf: Int32Array | null = null;
  for (let l = levels.length - 1; l >= 0; l--) {
    const { p: pic, hole: hl } = levels[l];
    if (l < levels.length - 1) {
      // The coarser fill, upsampled, starts this scale inside the hole.
      const up = levels[l + 1].p;
      for (let y = 0; y < pic.h; y++)
        for (let x = 0; x < pic.w; x++) {
          const i = y * pic.w + x;
          if (!hl[i]) continue;
          const j = Math.min(up.h - 1, y >> 1) * up.w + Math.min(up.w - 1, x >> 1);
          for (let c = 0; c < 3; c++) pic.rgb[i * 3 + c] = up.rgb[j * 3 + c];
        }
    }
    nnf = solve(pic, hl, r, rounds, rand, nnf && l < levels.length - 1 ? { nnf, w: levels[l + 1].p.w, h: levels[l + 1].p.h } : null);
  }
  // The last vote is a mean of many patches, which smooths away grain and noise that patches do
  // not agree on: at the finest scale each hole pixel takes its own match's centre instead, so
  // the fill keeps the texture of its surroundings. (Matches lie outside the hole, so no copy
  // reads another.)
  if (nnf)
    for (let i = 0; i < p.w * p.h; i++) {
      const b = nnf[i];
      if (hole[i] && b >= 0) for (let c = 0; c < 3; c++) p.rgb[i * 3 + c] = p.rgb[b * 3 + c];
    }
  return p;
}

/** PatchMatch rounds at one scale; returns the field (source pixel index per pixel, -1 outside the hole's reach). */
function solve(p: Picture, hole: Uint8Array, r: number, rounds: number, rand: () => number, coarse: { nnf: Int32Array; w: number; h: number } | null): Int32Array {
  const { w, h, rgb } = p;
  const n = w * h;
  // Pixels whose patch touches the hole take part; sources are centres whose whole patch is known.
  const near = new Uint8Array(n);
  const src = new Uint8Array(n);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      let touches = false;
      let clean = x >= r && y >= r && x < w - r && y < h - r;
      for (let j = -r; j <= r && (clean || !touches); j++)
        for (let i = -r; i <= r; i++) {
          const X = x + i;
          const Y = y + j;
          if (X < 0 || Y < 0 || X >= w || Y >= h) continue;
          if (hole[Y * w + X]) {
            touches = true;
            clean = false;
          }
        }
      near[y * w + x] = touches ? 1 : 0;
      src[y * w + x] = clean ? 1 : 0;
    }
  const sources: number[] = [];
  for (let i = 0; i < n; i++) if (src[i]) sources.push(i);
  const nnf = new Int32Array(n).fill(-1);
  if (!sources.length) return nnf;
  const dist = new Float64Array(n).fill(Infinity);
  const cost = (a: number, b: number, limit: number): number => {
    const ax = a % w;
    const ay = (a - ax) / w;
    const bx = b % w;
    const by = (b - bx) / w;
    let s = 0;
    for (let j = -r; j <= r; j++) {
      const Y = ay + j;
      if (Y < 0 || Y >= h) continue;
      for (let i = -r; i <= r; i++) {
        const X = ax + i;
        if (X < 0 || X >= w) continue;
        const pa = (Y * w + X) * 3;
        const pb = ((by + j) * w + (bx + i)) * 3;
        for (let c = 0; c < 3; c++) {
          const d = rgb[pa + c] - rgb[pb + c];
          s += d * d;
        }
      }
      if (s >= limit) return s;
    }
    return s;
  };
  const tryOne = (a: number, b: number) => {
    if (b < 0 || b >= n || !src[b]) return;
    const d = cost(a, b, dist[a]);
    if (d < dist[a]) {
      dist[a] = d;
      nnf[a] = b;
    }
  };
  for (let a = 0; a < n; a++) {
    if (!near[a]) continue;
    if (coarse) {
      const x = a % w;
      const y = (a - x) / w;
      const c = coarse.nnf[Math.min(coarse.h - 1, y >> 1) * coarse.w + Math.min(coarse.w - 1, x >> 1)];
      if (c >= 0) {
        const cx = c % coarse.w;
        const cy = (c - cx) / coarse.w;
        tryOne(a, Math.min(h - 1 - r, Math.max(r, 2 * cy + (y & 1))) * w + Math.min(w - 1 - r, Math.max(r, 2 * cx + (x & 1))));
      }
    }
    tryOne(a, sources[Math.floor(rand() * sources.length)]);
  }
  for (let round = 0; round < rounds; round++) {
    const forward = round % 2 === 0;
    for (let k = 0; k < n; k++) {
      const a = forward ? k : n - 1 - k;
      if (!near[a]) continue;
      const x = a % w;
      const s = forward ? -1 : 1;
      // Propagation: the neighbour's match, shifted back by one.
      if (x + s >= 0 && x + s < w && nnf[a + s] >= 0) tryOne(a, nnf[a + s] - s);
      if (a + s * w >= 0 && a + s * w < n && nnf[a + s * w] >= 0) tryOne(a, nnf[a + s * w] - s * w);
      // Random search around the best so far, in windows halving from the picture's size.
      const b = nnf[a];
      if (b < 0) continue;
      const bx = b % w;
      const by = (b - bx) / w;
      for (let span = Math.max(w, h); span >= 1; span >>= 1) {
        const X = Math.round(bx + (rand() * 2 - 1) * span);
        const Y = Math.round(by + (rand() * 2 - 1) * span);
        if (X >= 0 && Y >= 0 && X < w && Y < h) tryOne(a, Y * w + X);
      }
    }
    vote(p, hole, nnf, r);
    // Matches of hole patches must be scored again on the new fill.
    for (let a = 0; a < n; a++) if (near[a] && nnf[a] >= 0) dist[a] = cost(a, nnf[a], Infinity);
  }
  return nnf;
}

/** Each hole pixel becomes the mean of the matched patches' pixels that cover it. */
function vote(p: Picture, hole: Uint8Array, nnf: Int32Array, r: number): void {
  const { w, h, rgb } = p;
  const sum = new Float64Array(w * h * 3);
  const cnt = new Float64Array(w * h);
  for (let a = 0; a < w * h; a++) {
    const b = nnf[a];
    if (b < 0) continue;
    const ax = a % w;
    const ay = (a - ax) / w;
    const bx = b % w;
    const by = (b - bx) / w;
    for (let j = -r; j <= r; j++)
      for (let i = -r; i <= r; i++) {
        const X = ax + i;
        const Y = ay + j;
        if (X < 0 || Y < 0 || X >= w || Y >= h || !hole[Y * w + X]) continue;
        const t = Y * w + X;
        const s = ((by + j) * w + (bx + i)) * 3;
        for (let c = 0; c < 3; c++) sum[t * 3 + c] += rgb[s + c];
        cnt[t]++;
      }
  }
  for (let t = 0; t < w * h; t++) if (cnt[t]) for (let c = 0; c < 3; c++) rgb[t * 3 + c] = sum[t * 3 + c] / cnt[t];
}

let worker: Worker | null = null;
let jobs = 0;
const waiting = new Map<number, { resolve: (p: Picture) => void; reject: (e: Error) => void }>();

/** Inpaints in the eraser worker (the page's thread stays free); the picture's buffer is handed over. */
export function inpaintOffThread(pic: Picture, hole: Uint8Array, seed = 1): Promise<Picture> {
  if (!worker) {
    worker = new Worker(new URL("./eraserWorker.ts", import.meta.url), { type: "module" });
    worker.onmessage = (e: MessageEvent<{ id: number; pic: Picture }>) => {
      waiting.get(e.data.id)?.resolve(e.data.pic);
      waiting.delete(e.data.id);
    };
    // A worker that fails fails every job it holds, and the next job starts a fresh one.
    worker.onerror = (e) => {
      for (const w of waiting.values()) w.reject(new Error(e.message || "the eraser worker failed"));
      waiting.clear();
      worker?.terminate();
      worker = null;
    };
  }
  const id = ++jobs;
  const w = worker;
  return new Promise((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    w.postMessage({ id, pic, hole, seed }, [pic.rgb.buffer as ArrayBuffer]);
  });
}
