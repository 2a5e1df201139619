// The liquify grid in the renderer, in headless Chromium (WebGL2 through SwiftShader): no grid
// and an all-zero grid draw the unwarped picture byte for byte; a hand-made grid moves a blob
// of a generated picture by its displacement, in the viewer and in both export paths, and with
// a crop and a turn the moved blob stays where the source-space warp puts it.
// Run: node e2e/render-liquify.mjs. Exits non-zero when a case fails.

import assert from "node:assert/strict";
import { runCases } from "./render/driver.mjs";

// A frame wider than high, so a mix-up of the frame's x and y fractions shows.
const W = 160;
const H = 100;
const RASTER = { sharpen: { amount: 0, radius: 1, threshold: 0, halo: 50 }, noise: { luma: 0, color: 0, detail: 50 } };
const BLOB = [0.3, 0.3];
const BLOB_R = 0.025;
// The grid's patch: cells within PATCH_R of PATCH show the source DISP away, so the blob's copy
// appears at BLOB - DISP while the blob itself (outside the patch) stays.
const PATCH = [0.42, 0.36];
const PATCH_R = 0.07;
const DISP = [-0.12, -0.06];
const COPY = [BLOB[0] - DISP[0], BLOB[1] - DISP[1]];

/** A dark noisy frame with one bright round blob (radius in long-side units). */
function picture() {
  let seed = 3;
  const rnd = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const px = [];
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const d = Math.hypot(((x + 0.5) / W - BLOB[0]) * W, ((y + 0.5) / H - BLOB[1]) * H) / W;
      const v = d < BLOB_R ? 0.8 : 0.02 + 0.03 * rnd();
      px.push(v, v * 0.9, v * 0.8);
    }
  return { w: W, h: H, px };
}

/** The grid as the page's liquify engine gives it: size x size cells, top row first, (dx, dy) in frame fractions. */
function patchGrid(size, disp, key) {
  const data = new Array(size * size * 2).fill(0);
  for (let gy = 0; gy < size; gy++)
    for (let gx = 0; gx < size; gx++) {
      const dx = ((gx + 0.5) / size - PATCH[0]) * W;
      const dy = ((gy + 0.5) / size - PATCH[1]) * H;
      if (Math.hypot(dx, dy) / W > PATCH_R) continue;
      data[(gy * size + gx) * 2] = disp[0];
      data[(gy * size + gx) * 2 + 1] = disp[1];
    }
  return { size, data, key };
}

/** The brightness-weighted centre (render pixels, continuous) of the bright pixels within r of (cx, cy). */
function centroid(px, w, h, cx, cy, r) {
  let sx = 0;
  let sy = 0;
  let s = 0;
  for (let y = Math.max(0, Math.floor(cy - r)); y < Math.min(h, Math.ceil(cy + r)); y++)
    for (let x = Math.max(0, Math.floor(cx - r)); x < Math.min(w, Math.ceil(cx + r)); x++) {
      const v = px[(y * w + x) * 3];
      const k = v > 128 ? v : 0;
      sx += k * (x + 0.5);
      sy += k * (y + 0.5);
      s += k;
    }
  return s > 0 ? [sx / s, sy / s, s / 255] : null;
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

const drawn = (hv, scale) => hv((k) => hv.drawnCanvas(k, 0, 0), scale);

test("no liquify, a null grid and an all-zero grid draw the unwarped picture byte for byte", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [picture(), RASTER]);
  const plain = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [W, H]);
  await hv((p) => hv.prepare(p), { ...RASTER, liquify: { face: { jawline: 0 }, body: {}, strokes: [] } });
  await hv(() => hv.useLiquify(null));
  assert.deepEqual(await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [W, H]), plain, "a zero liquify record changed the render");
  const shown = (await drawn(hv, 0.8)).px;
  await hv((g) => hv.useLiquify(g), { size: 256, data: new Array(256 * 256 * 2).fill(0), key: "zero" });
  assert.deepEqual(await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [W, H]), plain, "an all-zero grid changed the export");
  assert.deepEqual(await hv(([w, h]) => hv.exportPixelsAsync(w, h, 16), [W, H]), plain, "an all-zero grid changed the asynchronous export");
  assert.deepEqual((await drawn(hv, 0.8)).px, shown, "an all-zero grid changed the viewer");
});

// Each record: the blob and its copy where the geometry puts their source positions.
const GEOMETRIES = [
  ["no geometry", {}],
  ["a quarter turn", { rotate: 1 }],
  ["a crop turned by 12 degrees", { crop: { cx: 0.45, cy: 0.45, w: 0.75, h: 0.8, angle: 12, aspect: "free" } }],
  ["a turn, a flip and a crop", { rotate: 3, flipH: true, crop: { cx: 0.4, cy: 0.4, w: 0.7, h: 0.7, angle: -8, aspect: "free" } }],
];

const near = (got, want, tol, what) => {
  assert.ok(got, `${what}: no blob near ${want.map((v) => v.toFixed(1))}`);
  const d = Math.hypot(got[0] - want[0], got[1] - want[1]);
  assert.ok(d <= tol, `${what}: blob at ${got.slice(0, 2).map((v) => v.toFixed(2))}, expected ${want.map((v) => v.toFixed(2))} (off by ${d.toFixed(2)})`);
};

for (const [name, geo] of GEOMETRIES) {
  test(`a hand-made grid moves the blob by its displacement in source space (${name})`, async (hv) => {
    const out = await hv(([s, p]) => hv.load(s, p), [picture(), { ...RASTER, ...geo }]);
    const at = async (p) => hv(([x, y]) => hv.sourceToOutput(x, y), p);
    const blob = await at(BLOB);
    const copy = await at(COPY);
    const render = () => hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [out.w, out.h]);
    const plain = await render();
    near(centroid(plain, out.w, out.h, ...blob, 7), blob, 0.75, "unwarped");
    assert.equal(centroid(plain, out.w, out.h, ...copy, 5), null, "the unwarped picture already has a blob where the copy goes");
    // The viewer at a scale that fits its canvas: the grid redraws the cache, never the working texture.
    const s = Math.min(128 / out.w, 96 / out.h);
    const before = (await drawn(hv, s)).passes;
    await hv((g) => hv.useLiquify(g), patchGrid(256, DISP, "patch"));
    const view = await drawn(hv, s);
    assert.equal(view.passes.pre, before.pre, "the grid rebuilt the working texture");
    assert.equal(view.passes.cache, before.cache + 1, "the grid did not redraw the cache");
    const { w: cw, h: ch, px: shown } = view;
    near(centroid(shown, cw, ch, copy[0] * s, copy[1] * s, 7 * s), [copy[0] * s, copy[1] * s], 1, "viewer copy");
    near(centroid(shown, cw, ch, blob[0] * s, blob[1] * s, 7 * s), [blob[0] * s, blob[1] * s], 1, "viewer blob");
    for (const [what, px] of [
      ["export", await render()],
      ["asynchronous export", await hv(([w, h]) => hv.exportPixelsAsync(w, h, 8), [out.w, out.h])],
    ]) {
      near(centroid(px, out.w, out.h, ...copy, 7), copy, 0.75, `${what} copy`);
      near(centroid(px, out.w, out.h, ...blob, 7), blob, 0.75, `${what} blob`);
    }
  });
}

test("the grid is sampled bilinearly: a ramp of displacements moves the blob by the value between cells", async (hv) => {
  // A coarse grid whose dx grows by 0.04 a cell column: at the blob's copy the displacement is
  // the linear mix of its two neighbouring columns, not either column's value.
  const size = 8;
  const data = [];
  for (let gy = 0; gy < size; gy++) for (let gx = 0; gx < size; gx++) data.push(-0.04 * gx, 0);
  const out = await hv(([s, p]) => hv.load(s, p), [picture(), RASTER]);
  await hv((g) => hv.useLiquify(g), { size, data, key: "ramp" });
  const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [out.w, out.h]);
  // dx(u) = -0.04 (u size - 0.5) between cell centres; the blob shows at u with u + dx(u) = 0.3.
  const u = (BLOB[0] - 0.02) / (1 - 0.04 * size);
  near(centroid(px, out.w, out.h, u * W, BLOB[1] * H, 12), [u * W, BLOB[1] * H], 1.5, "ramp");
});

await runCases(cases);
