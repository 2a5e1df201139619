// Develop renderer tests in headless Chromium (WebGL2 through SwiftShader).
// Run: npm run test:render. Exits non-zero when a case fails.

import assert from "node:assert/strict";
import { runCases } from "./render/driver.mjs";

// ---- independent references: the standard matrices and transfer curves ------------------
const XYZ_TO_SRGB = [3.2404542, -1.5371385, -0.4985314, -0.969266, 1.8760108, 0.041556, 0.0556434, -0.2040259, 1.0572252];
const XYZ_TO_ADOBE = [2.041369, -0.5649464, -0.3446944, -0.969266, 1.8760108, 0.041556, 0.0134474, -0.1183897, 1.0154096];
const XYZ_TO_P3 = [2.4934969, -0.9313836, -0.4027108, -0.829489, 1.7626641, 0.0236247, 0.0358458, -0.0761724, 0.9568845];
// sRGB -> XYZ (IEC 61966-2-1)
const SRGB_TO_XYZ = [0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.072175, 0.0193339, 0.119192, 0.9503041];
const apply = (m, v) => [0, 1, 2].map((i) => m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2]);
const enc = (v) => (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);
const dec = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
const clip = (v) => Math.min(1, Math.max(0, v));
function reference(lin, space) {
  const xyz = apply(SRGB_TO_XYZ, lin);
  if (space === "srgb") return apply(XYZ_TO_SRGB, xyz).map((v) => enc(clip(v)));
  if (space === "p3") return apply(XYZ_TO_P3, xyz).map((v) => enc(clip(v)));
  return apply(XYZ_TO_ADOBE, xyz).map((v) => Math.pow(clip(v), 256 / 563));
}

// ---- fixtures ---------------------------------------------------------------------------
function solid(w, h, rgb) {
  return { w, h, px: Array.from({ length: w * h }, () => rgb).flat() };
}
/** Quadrants of four linear colours. */
function quads(w, h, colours) {
  const px = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.push(...colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)]);
  return { w, h, px };
}

/** Vertical stripes of linear colours, 16 pixels each. */
function strip(colours, h = 16) {
  const w = colours.length * 16;
  const px = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.push(...colours[Math.floor(x / 16)]);
  return { w, h, px };
}
const chroma = (p) => Math.max(...p) - Math.min(...p);
const lum = (p) => 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];

// What a raster photo's record holds by default: no sharpening and no noise reduction (its
// pixels were rendered already). Lens corrections stay on; without a profile they do nothing.
const RASTER = { sharpen: { amount: 0, radius: 1, threshold: 0, halo: 50 }, noise: { luma: 0, color: 0, detail: 50 } };

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test("the read that does not stall the page gives the stalling read's pixels, over several tiles", async (hv) => {
  const w = 1100;
  const h = 6;
  const px = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.push(x / w, y / h, ((x * 7 + y * 13) % 97) / 97);
  await hv(([s, p]) => hv.load(s, p), [{ w, h, px }, { ...RASTER, exposure: 0.4, contrast: 20 }]);
  const sync = await hv(([w, h]) => hv.exportPixels(w, h, 16), [w, h]);
  const fenced = await hv(([w, h]) => hv.exportPixelsAsync(w, h, 16), [w, h]);
  assert.equal(fenced.length, w * h * 3);
  assert.deepEqual(fenced, sync);
});

test("a neutral record reproduces a raster photo within one 8-bit level", async (hv) => {
  const w = 64;
  const h = 48;
  const codes = [];
  for (let i = 0; i < w * h * 3; i++) codes.push((i * 37 + Math.floor(i / 7) * 11) % 256);
  const px = codes.map((c) => dec(c / 255));
  // Every local, detail and effect field at its default, lens corrections on without a profile.
  await hv(([s, p]) => hv.load(s, p), [{ w, h, px }, RASTER]);
  const out = await hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [w, h]);
  let worst = 0;
  for (let i = 0; i < codes.length; i++) worst = Math.max(worst, Math.abs(out[i] - codes[i]));
  assert.ok(worst <= 1, `largest difference ${worst} levels`);
});

test("exposure +1 EV doubles linear values", async (hv) => {
  const greys = [0.02, 0.05, 0.1, 0.2, 0.4];
  const px = [];
  for (let y = 0; y < 8; y++) for (const g of greys) for (let k = 0; k < 8; k++) px.push(g, g * 0.8, g * 0.6);
  await hv(([s, p]) => hv.load(s, p), [{ w: 40, h: 8, px }, RASTER]);
  const base = await hv(() => hv.pixels(40, 8, "srgb", 16));
  await hv((p) => hv.prepare({ ...p, exposure: 1 }), RASTER);
  const up = await hv(() => hv.pixels(40, 8, "srgb", 16));
  for (let i = 0; i < greys.length; i++) {
    const o = (4 * 40 + i * 8 + 4) * 3;
    for (let c = 0; c < 3; c++) {
      const ratio = dec(up[o + c] / 65535) / dec(base[o + c] / 65535);
      assert.ok(Math.abs(ratio - 2) < 0.01, `grey ${greys[i]} channel ${c}: ratio ${ratio}`);
    }
  }
});

test("curves after levels match evalCurve on the CPU", async (hv) => {
  const patch = {
    levels: { inB: 0.05, inW: 0.95, gamma: 1.3, outB: 0.02, outW: 0.98 },
    curves: { master: [{ x: 0, y: 0 }, { x: 0.25, y: 0.15 }, { x: 0.6, y: 0.75 }, { x: 1, y: 1 }], r: [{ x: 0, y: 0 }, { x: 1, y: 1 }], g: [{ x: 0, y: 0 }, { x: 1, y: 1 }], b: [{ x: 0, y: 0 }, { x: 1, y: 1 }], luma: [{ x: 0, y: 0 }, { x: 1, y: 1 }] },
  };
  await hv(([s, p]) => hv.load(s, p), [{ w: 256, h: 4, pattern: "gradient" }, patch]);
  const out = await hv(() => hv.pixels(256, 4, "srgb", 16));
  const xs = Array.from({ length: 256 }, (_, i) => i / 255);
  const ref = await hv(([p, xs]) => hv.curveLevelsRef(p, xs), [patch, xs]);
  let worst = 0;
  for (let i = 0; i < 256; i++) worst = Math.max(worst, Math.abs(out[(256 + i) * 3 + 1] / 65535 - ref[i]));
  assert.ok(worst < 0.003, `largest difference ${worst}`);
});

test("white-balance multipliers move the picked colour the right way", async (hv) => {
  // A grey card as a camera with red x2 and blue x1.5 multipliers records it.
  const raw = { ...solid(32, 32, [0.1, 0.2, 0.2 / 1.5]), kind: "raw", camMul: [2, 1, 1.5, 1] };
  await hv(([s]) => hv.load(s, { base: "linear" }), [raw]);
  const asShot = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(Math.abs(asShot[0] - asShot[1]) < 0.01 && Math.abs(asShot[2] - asShot[1]) < 0.01, `as shot is neutral: ${asShot}`);
  for (const [mul, channel, other] of [
    [[2.6, 1, 1.5, 1], 0, 2],
    [[2, 1, 2, 1], 2, 0],
    [[1.6, 1, 1.2, 1], 1, 0],
  ]) {
    await hv(([m]) => hv.prepare({ base: "linear" }, m), [mul]);
    const p = await hv(() => hv.pick(0.5, 0.5));
    assert.ok(p[channel] > p[other] + 0.03, `multipliers ${mul}: ${p}`);
  }
});

test("crop, rotation and keystone give the outputGeometry size and orientation", async (hv) => {
  // Left half red, right half blue.
  const red = [0.5, 0.02, 0.02];
  const blue = [0.02, 0.02, 0.5];
  await hv((s) => hv.load(s), quads(60, 40, [red, blue, red, blue]));
  const table = [
    {},
    { rotate: 1 },
    { rotate: 2, flipH: true },
    { crop: { cx: 0.4, cy: 0.5, w: 0.5, h: 0.6, angle: 0, aspect: "free" } },
    { crop: { cx: 0.5, cy: 0.5, w: 0.7, h: 0.7, angle: 12, aspect: "free" } },
    { keystone: { v: 40, h: -20, amount: 100, aspect: 30 } },
  ];
  for (const patch of table) {
    const size = await hv((p) => hv.prepare(p), patch);
    const g = await hv((p) => hv.geometry(p, 60, 40), patch);
    assert.deepEqual(size, { w: g.outW, h: g.outH }, JSON.stringify(patch));
    const px = await hv(([w, h]) => hv.pixels(w, h), [size.w, size.h]);
    assert.equal(px.length, size.w * size.h * 3);
  }
  // A quarter turn clockwise puts the left (red) half on top.
  await hv(() => hv.prepare({ rotate: 1 }));
  const top = await hv(() => hv.pick(0.5, 0.15));
  const bottom = await hv(() => hv.pick(0.5, 0.85));
  assert.ok(top[0] > top[2] && bottom[2] > bottom[0], `top ${top} bottom ${bottom}`);
});

test("histogram counts of a two-tone image", async (hv) => {
  const black = [0, 0, 0];
  const white = [1, 1, 1];
  await hv((s) => hv.load(s), quads(64, 32, [black, white, black, white]));
  const h = await hv(() => hv.histogram());
  for (const ch of ["r", "g", "b", "l"]) {
    assert.equal(h[ch][0], 1024, `${ch}[0]`);
    assert.equal(h[ch][255], 1024, `${ch}[255]`);
    assert.equal(h[ch].reduce((s, v) => s + v, 0), 2048);
  }
});

test("pickOutput returns the 8-bit sRGB of a known patch", async (hv) => {
  const codes = [[200, 40, 40], [30, 160, 60], [20, 50, 220], [128, 128, 128]];
  await hv((s) => hv.load(s), quads(80, 80, codes.map((c) => c.map((v) => dec(v / 255)))));
  for (const [k, [x, y]] of [[0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]].entries()) {
    const p = await hv(([x, y]) => hv.pick(x, y), [x, y]);
    for (let c = 0; c < 3; c++) assert.ok(Math.abs(p[c] * 255 - codes[k][c]) <= 1, `patch ${k}: ${p.map((v) => v * 255)}`);
  }
  // probe renders another record and leaves the prepared one in place.
  const brighter = await hv(() => hv.probe(0.75, 0.75, { exposure: 1 }));
  const again = await hv(() => hv.pick(0.75, 0.75));
  assert.ok(brighter[0] > again[0] + 0.1 && Math.abs(again[0] * 255 - 128) <= 1);
});

test("renderPixels 8 and 16 bit in each colour space match the standard conversions", async (hv) => {
  const colours = [[0.8, 0.1, 0.05], [0.05, 0.6, 0.1], [0.04, 0.08, 0.7], [0.5, 0.45, 0.3], [0.18, 0.18, 0.18], [0.9, 0.85, 0.1], [0.01, 0.3, 0.4], [0.002, 0.001, 0.003]];
  const w = colours.length * 4;
  const px = [];
  for (let y = 0; y < 4; y++) for (const c of colours) for (let k = 0; k < 4; k++) px.push(...c);
  await hv(([s, p]) => hv.load(s, p), [{ w, h: 4, px }, RASTER]);
  for (const space of ["srgb", "adobergb", "p3"]) {
    for (const bits of [8, 16]) {
      const out = await hv(([w, s, b]) => hv.pixels(w, 4, s, b), [w, space, bits]);
      const max = bits === 16 ? 65535 : 255;
      const tol = bits === 16 ? 40 : 1;
      colours.forEach((c, i) => {
        const ref = reference(c, space).map((v) => Math.round(v * max));
        const o = (2 * w + i * 4 + 2) * 3;
        for (let k = 0; k < 3; k++) assert.ok(Math.abs(out[o + k] - ref[k]) <= tol, `${space} ${bits}-bit colour ${c}: ${out.slice(o, o + 3)} vs ${ref}`);
      });
    }
  }
});

test("a 16-bit export of a 4096-step ramp keeps at least 4000 distinct levels", async (hv) => {
  // Display values i / 4095 in green, alone or beside saturated red and blue. Going into the
  // working primaries mixes the strong channels into green; a half-float working texture then
  // rounds green's small steps away (3454 levels beside magenta). The export runs the camera
  // stage from the source in 32-bit float and keeps all the source holds (4010: the half-float
  // source itself merges a few steps in the top octave).
  const ramp = (other) => {
    const px = [];
    for (let y = 0; y < 2; y++) for (let i = 0; i < 4096; i++) px.push(...other.map((v) => dec(v === null ? i / 4095 : v)));
    return { w: 4096, h: 2, px };
  };
  for (const [label, other] of [["grey", [null, null, null]], ["beside red", [0.9, null, 0]], ["beside magenta", [1, null, 1]]]) {
    await hv((s) => hv.load(s), ramp(other));
    for (const space of ["srgb", "p3"]) {
      const out = await hv((s) => hv.pixels(4096, 2, s, 16), space);
      const levels = new Set();
      for (let i = 0; i < 4096; i++) levels.add(out[i * 3 + 1]);
      assert.ok(levels.size >= 4000, `${label}, ${space}: ${levels.size} distinct levels`);
    }
  }
});

test("a late slider redraws only the colour stage; early ones rebuild what they feed", async (hv) => {
  const raw = { w: 64, h: 48, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] };
  await hv((s) => hv.load(s), raw);
  const first = await hv(() => hv.draw(2, 0, 0));
  const delta = (a, b) => ({ pre: b.pre - a.pre, cache: b.cache - a.cache, cached: b.cached - a.cached });
  const steps = [
    [{ saturation: 40 }, { pre: 0, cache: 0, cached: 1 }],
    [{ saturation: 40, hsl: Array.from({ length: 8 }, () => ({ hue: 10, sat: 0, lum: 0 })) }, { pre: 0, cache: 0, cached: 1 }],
    [{ saturation: 40, exposure: 0.5 }, { pre: 0, cache: 1, cached: 1 }],
    [{ saturation: 40, exposure: 0.5, hlRecover: false }, { pre: 1, cache: 1, cached: 1 }],
  ];
  let before = first;
  for (const [patch, want] of steps) {
    await hv((p) => hv.prepare(p), patch);
    const after = await hv(() => hv.draw(2, 0, 0));
    assert.deepEqual(delta(before, after), want, JSON.stringify(patch));
    before = after;
  }
  // The canvas shows what pickOutput sees.
  const canvasPx = await hv(() => hv.readPixel(64, 48));
  const picked = await hv(() => hv.pick(0.5, 0.5));
  for (let c = 0; c < 3; c++) assert.ok(Math.abs(canvasPx[c] - picked[c] * 255) < 24, `canvas ${canvasPx} pick ${picked.map((v) => v * 255)}`);
});

test("sampleCam and camSamples read the source's camera RGB", async (hv) => {
  await hv((s) => hv.load(s), { ...solid(40, 30, [0.25, 0.5, 0.125]), kind: "raw", camMul: [2, 1, 1.5, 1] });
  const cam = await hv(() => hv.sampleCam(0.5, 0.5));
  cam.forEach((v, i) => assert.ok(Math.abs(v - [0.25, 0.5, 0.125][i]) < 1e-3, `${cam}`));
  const n = await hv(() => hv.camSamples(300));
  assert.ok(n > 200 && n < 400, `${n} samples`);
});

test("clipped raw highlights stay neutral; recovery keeps their brightness", async (hv) => {
  // Sensor-clipped white under red x2, blue x1.5 multipliers: without handling it turns pink.
  const raw = { ...solid(16, 16, [1, 1, 1]), kind: "raw", camMul: [2, 1, 1.5, 1] };
  await hv(([s]) => hv.load(s, { base: "linear", exposure: -1, hlRecover: false }), [raw]);
  const clip = await hv(() => hv.pick(0.5, 0.5));
  const rec = await hv(() => hv.probe(0.5, 0.5, { base: "linear", exposure: -1, hlRecover: true }));
  for (const p of [clip, rec]) assert.ok(Math.max(...p) - Math.min(...p) < 0.01, `neutral: ${p}`);
  assert.ok(Math.abs(clip[1] - enc(0.5)) < 0.01, `clipped at white: ${clip}`);
  assert.ok(rec[1] > clip[1] + 0.05, `recovered brighter: ${rec} vs ${clip}`);
  // Bad sizes are refused, not rendered as empty images.
  await assert.rejects(hv(() => hv.pixels(0, 4)), /bad render size/);
});

test("each global operator moves its own colours the right way and leaves the others", async (hv) => {
  const names = ["red", "blue", "muted", "grey", "dark", "bright"];
  const colours = [[0.6, 0.05, 0.04], [0.03, 0.06, 0.5], [0.25, 0.2, 0.17], [0.2, 0.2, 0.2], [0.02, 0.02, 0.02], [0.7, 0.7, 0.7]];
  await hv((s) => hv.load(s), strip(colours));
  const pickAll = (patch) => hv(([p, n]) => Array.from({ length: n }, (_, i) => hv.probe((i + 0.5) / n, 0.5, p)), [patch, colours.length]);
  const base = Object.fromEntries((await pickAll({})).map((p, i) => [names[i], p]));
  const band = (k, v) => Array.from({ length: 8 }, (_, i) => (i === k ? v : { hue: 0, sat: 0, lum: 0 }));
  const same = (a, b) => Math.abs(a[0] - b[0]) + Math.abs(a[1] - b[1]) + Math.abs(a[2] - b[2]) < 0.015;
  const table = [
    ["saturation +60", { saturation: 60 }, (o, b) => chroma(o.red) > chroma(b.red) + 0.02 && same(o.grey, b.grey)],
    ["saturation -100", { saturation: -100 }, (o) => chroma(o.red) < 0.02 && chroma(o.blue) < 0.02],
    ["vibrance +80", { vibrance: 80 }, (o, b) => chroma(o.muted) / chroma(b.muted) > chroma(o.red) / chroma(b.red) && same(o.grey, b.grey)],
    ["red band saturation -100", { hsl: band(0, { hue: 0, sat: -100, lum: 0 }) }, (o, b) => chroma(o.red) < chroma(b.red) * 0.3 && same(o.blue, b.blue)],
    ["blue band lightness -60", { hsl: band(5, { hue: 0, sat: 0, lum: -60 }) }, (o, b) => lum(o.blue) < lum(b.blue) - 0.005 && same(o.red, b.red) && same(o.grey, b.grey)],
    ["red band in hsv", { colorModel: "hsv", hsl: band(0, { hue: 0, sat: -100, lum: 0 }) }, (o, b) => chroma(o.red) < chroma(b.red) * 0.3 && same(o.blue, b.blue)],
    ["colour range on red", { colorRanges: [{ hue: 0, width: 40, smooth: 0.3, dHue: 0, dSat: -100, dLum: 0 }] }, (o, b) => chroma(o.red) < chroma(b.red) * 0.3 && same(o.blue, b.blue)],
    ["balance master orange", { balance: { master: { hue: 30, amount: 60, lum: 0 } } }, (o) => o.grey[0] > o.grey[2] + 0.03],
    ["balance shadows blue", { balance: { shadows: { hue: 220, amount: 80, lum: 0 } } }, (o, b) => o.dark[2] > o.dark[0] + 0.01 && chroma(o.bright) < chroma(o.dark)],
    ["calibration red saturation -100", { calib: { rHue: 0, rSat: -100, gHue: 0, gSat: 0, bHue: 0, bSat: 0, shadowTint: 0 } }, (o, b) => chroma(o.red) < chroma(b.red) && same(o.grey, b.grey)],
    ["black and white", { bw: true }, (o) => names.every((n) => chroma(o[n]) < 0.01)],
    ["black and white, red mix +80", { bw: true, bwMix: [80, 0, 0, 0, 0, 0] }, (o, b) => lum(o.red) > lum(b.red) + 0.03],
    ["split toning shadows blue", { split: { shadowHue: 220, shadowSat: 60, highHue: 45, highSat: 0, balance: 0 } }, (o) => o.dark[2] > o.dark[0] + 0.01],
    ["contrast +60", { contrast: 60 }, (o, b) => lum(o.dark) < lum(b.dark) && lum(o.bright) > lum(b.bright)],
    ["contrast +60 (scene model)", { contrast: 60, toneModel: "hv" }, (o, b) => lum(o.dark) < lum(b.dark) && lum(o.bright) > lum(b.bright)],
    ["brightness +60", { brightness: 60 }, (o, b) => lum(o.grey) > lum(b.grey) + 0.03],
    ["whites +80", { whites: 80 }, (o, b) => lum(o.bright) > lum(b.bright) + 0.02 && lum(o.dark) - lum(b.dark) < 0.01],
    ["blacks -80", { blacks: -80 }, (o, b) => lum(o.dark) < lum(b.dark) - 0.02],
  ];
  const failures = [];
  for (const [label, patch, ok] of table) {
    const o = Object.fromEntries((await pickAll(patch)).map((p, i) => [names[i], p]));
    if (!ok(o, base)) failures.push(`${label}: ${JSON.stringify(Object.fromEntries(Object.entries(o).map(([k, v]) => [k, v.map((x) => Math.round(x * 255))])))}`);
  }
  assert.deepEqual(failures, []);
});

test("highlights and shadows move their own tones", async (hv) => {
  const dark = [0.01, 0.01, 0.01];
  const bright = [0.8, 0.8, 0.8];
  await hv((s) => hv.load(s), quads(64, 64, [dark, bright, dark, bright]));
  const d0 = await hv(() => hv.pick(0.1, 0.5));
  const b0 = await hv(() => hv.pick(0.9, 0.5));
  const d1 = await hv(() => hv.probe(0.1, 0.5, { shadows: 80 }));
  const b1 = await hv(() => hv.probe(0.9, 0.5, { shadows: 80 }));
  const b2 = await hv(() => hv.probe(0.9, 0.5, { highlights: -80 }));
  assert.ok(d1[0] > d0[0] + 0.05, `shadows lift the dark side ${d0} -> ${d1}`);
  assert.ok(Math.abs(b1[0] - b0[0]) < 0.03, `shadows leave the bright side ${b0} -> ${b1}`);
  assert.ok(b2[0] < b0[0] - 0.05, `highlights lower the bright side ${b0} -> ${b2}`);
});

test("a .cube LUT applies through the command client's table, mixed by its amount", async (hv, page) => {
  // A size-2 LUT that inverts every channel.
  const rows = [];
  for (let b = 0; b < 2; b++) for (let g = 0; g < 2; g++) for (let r = 0; r < 2; r++) rows.push(`${1 - r} ${1 - g} ${1 - b}`);
  const text = `TITLE "invert"\nLUT_3D_SIZE 2\n${rows.join("\n")}\n`;
  await page.route("**/api/read_lut", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ text }) }));
  await hv((s) => hv.load(s), solid(16, 16, [dec(60 / 255), dec(120 / 255), dec(200 / 255)]));
  assert.equal(await hv(() => hv.loadLut("/luts/invert.cube")), 2);
  await hv(() => hv.prepare({ lut: { path: "/luts/invert.cube", name: "invert", amount: 100 } }));
  const full = (await hv(() => hv.pick(0.5, 0.5))).map((v) => Math.round(v * 255));
  assert.deepEqual(full, [195, 135, 55]);
  await hv(() => hv.prepare({ lut: { path: "/luts/invert.cube", name: "invert", amount: 50 } }));
  const half = (await hv(() => hv.pick(0.5, 0.5))).map((v) => v * 255);
  const want = [60, 120, 200].map((c) => enc((dec(c / 255) + dec((255 - c) / 255)) / 2) * 255);
  half.forEach((v, i) => assert.ok(Math.abs(v - want[i]) <= 1, `${half} vs ${want}`));
});

test("a lost export context is replaced through freshOffscreen", async (hv, page) => {
  const desc = solid(16, 16, [dec(100 / 255), dec(150 / 255), dec(200 / 255)]);
  const before = await hv((s) => hv.offscreenPixels(s, 16, 16), desc);
  assert.deepEqual(before.slice(0, 3), [100, 150, 200]);
  const r = await page.evaluate((s) => window.hv.loseAndRecover(s), desc);
  assert.equal(r.lost, true);
  assert.match(r.threw, /context lost/i);
  assert.equal(r.pickWhenLost, null);
  assert.deepEqual(r.px.slice(0, 3), [100, 150, 200]);
  assert.deepEqual(r.queued, { same: true, lost: false });
  // The viewer's own renderer rebuilds itself from the kept frame when the context comes back.
  await hv((s) => hv.load(s), desc);
  const v = await page.evaluate(() => window.hv.loseAndRestoreViewer(0.5, 0.5));
  assert.equal(v.whileLost, null);
  assert.ok(v.after, JSON.stringify(v));
  assert.deepEqual(v.after.map((c) => Math.round(c * 255)), [100, 150, 200]);
});

test("two viewers on two canvases draw their own photos; freeing one leaves the other", async (hv) => {
  const red = [dec(200 / 255), dec(30 / 255), dec(30 / 255)];
  const blue = [dec(20 / 255), dec(40 / 255), dec(210 / 255)];
  const r = await hv(([a, b]) => hv.twoViewers(a, b), [solid(16, 12, red), solid(20, 10, blue)]);
  assert.deepEqual(r.first, [[200, 30, 30], [20, 40, 210]]);
  assert.deepEqual(r.after, [20, 40, 210]);
});

test("the cache covers the visible area at fixed scale steps and the canvas shows the right place", async (hv) => {
  const w = 2000;
  const h = 1500;
  await hv((s) => hv.load(s), { w, h, pattern: "grid" });
  // A canvas pixel shows output pixel ((c + 0.5 - off) / scale): red and green tell where that is.
  const want = (c, off, scale, n) => Math.round(255 * Math.min(1, Math.max(0, ((c + 0.5 - off) / scale - 0.5) / (n - 1))));
  const check = async (label, scale, offX, offY) => {
    for (const [cx, cy] of [[3, 4], [64, 48], [120, 90]]) {
      const px = await hv(([x, y]) => hv.readPixel(x, y), [cx, cy]);
      const r = want(cx, offX, scale, w);
      const g = want(cy, offY, scale, h);
      assert.ok(Math.abs(px[0] - r) <= 2 && Math.abs(px[1] - g) <= 2, `${label} at ${cx},${cy}: ${px} vs ${r},${g}`);
    }
  };
  const steps = [
    // [label, scale, offX, offY, cache passes it costs]
    ["100 %", 1, -500, -300, 1],
    ["a pan inside the margin", 1, -600, -350, 0],
    ["a pan out of the covered area", 1, -1500, -1000, 1],
    ["a zoom inside the same step", 0.9, -1300, -880, 0],
    ["fit", 0.064, 0, 0, 1],
    ["zoomed past the source", 3, -2000, -1500, 1],
  ];
  let before = await hv(() => hv.passes());
  for (const [label, scale, offX, offY, cost] of steps) {
    const after = await hv(([s, x, y]) => hv.draw(s, x, y), [scale, offX, offY]);
    assert.equal(after.cache - before.cache, cost, `${label}: cache passes`);
    before = after;
    await check(label, scale, offX, offY);
  }
  // At 100 % the cache holds the canvas and a margin of up to 512 pixels a side out to the
  // 256-pixel grid, not the whole 2000 x 1500 output.
  await hv(() => hv.draw(1, -500, -300));
  const held = await hv(() => hv.held());
  assert.ok(held.cache <= (128 + 1024) * (96 + 1024) * 8 && held.cache < w * h * 8, `cache ${held.cache} bytes`);
});

test("probes read back without stalling give what the synchronous reads give", async (hv) => {
  await hv((s) => hv.load(s), { w: 64, h: 48, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] });
  await hv(() => hv.draw(2, 0, 0));
  const r = await hv(() => hv.probesBothWays(0.3, 0.6, 40, 50));
  for (const [name, [sync, async]] of Object.entries(r)) {
    assert.ok(sync, `${name}: no synchronous value`);
    assert.deepEqual(async, sync, name);
  }
});

test("the export renderer holds no textures after its job", async (hv) => {
  const held = await hv((s) => hv.offscreenHeld(s), { w: 300, h: 200, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] });
  assert.equal(held.total, 0, JSON.stringify(held));
});

// ---- local, detail and effect operators ---------------------------------------------------
/** A seeded Gaussian source of noise (Box-Muller over an LCG), the same on every run. */
function gaussian(seed) {
  let st = seed >>> 0;
  const u = () => ((st = (Math.imul(st, 1664525) + 1013904223) >>> 0) + 0.5) / 4294967296;
  return () => Math.sqrt(-2 * Math.log(u())) * Math.cos(2 * Math.PI * u());
}
/** A w x h frame from a function of (x, y) giving display values (0..1), decoded to linear. */
function scene(w, h, f) {
  const px = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.push(...f(x, y).map((v) => dec(Math.min(1, Math.max(0, v)))));
  return { w, h, px };
}
const at = (px, w, x, y, c = 1) => px[(y * w + x) * 3 + c];
const mean = (a) => a.reduce((s, v) => s + v, 0) / a.length;
const sd = (a) => Math.sqrt(mean(a.map((v) => (v - mean(a)) ** 2)));
/** Green values of a rectangle of an RGB render. */
function patch(px, w, x0, y0, x1, y1, c = 1) {
  const out = [];
  for (let y = y0; y < y1; y++) for (let x = x0; x < x1; x++) out.push(at(px, w, x, y, c));
  return out;
}

test("clarity +100 on a hard edge between two flat tones overshoots by under 2 % of the step", async (hv) => {
  const w = 256;
  const h = 32;
  await hv(([s, p]) => hv.load(s, p), [scene(w, h, (x) => (x < w / 2 ? [0.3, 0.3, 0.3] : [0.7, 0.7, 0.7]).map((v) => v)), RASTER]);
  const results = [];
  for (const mode of ["natural", "punch", "neutral", "classic"]) {
    await hv((p) => hv.prepare(p), { ...RASTER, clarity: 100, clarityMode: mode });
    const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, h]);
    const row = Array.from({ length: w }, (_, x) => at(px, w, x, h / 2) / 65535);
    const lo = row[4];
    const hi = row[w - 5];
    const step = hi - lo;
    const over = Math.max(0, Math.max(...row) - hi, lo - Math.min(...row)) / step;
    results.push(`${mode} ${(over * 100).toFixed(2)} %`);
    assert.ok(over < 0.02, `${mode}: overshoot ${(over * 100).toFixed(2)} % of the step`);
  }
  console.log(`     halo of clarity +100: ${results.join(", ")}`);
});

test("noise reduction at its default strength: PSNR up at least 6 dB, edges wider by under 1 px", async (hv) => {
  // Flat patches, a vertical edge, texture of a 12-pixel period; Gaussian noise of sigma 0.03
  // in display values.
  const w = 192;
  const h = 96;
  const clean = (x, y) => {
    const v = x < 64 ? (y < 48 ? 0.25 : 0.55) : x < 128 ? (x < 96 ? 0.35 : 0.75) : 0.5 + 0.06 * Math.sin(x * 0.5) * Math.sin(y * 0.5);
    return [v, v, v];
  };
  const g = gaussian(7);
  const noisy = scene(w, h, (x, y) => clean(x, y).map((v) => v + 0.03 * g()));
  const ref = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) ref.push(...clean(x, y));
  const psnr = (px) => {
    let e = 0;
    let n = 0;
    for (let y = 4; y < h - 4; y++) for (let x = 4; x < w - 4; x++) for (let c = 0; c < 3; c++) {
      e += (at(px, w, x, y, c) / 255 - ref[(y * w + x) * 3 + c]) ** 2;
      n++;
    }
    return 10 * Math.log10(1 / (e / n));
  };
  // 10 %..90 % rise width of the 0.35 -> 0.75 edge at x = 96 in the mean profile of the rows
  // (linear interpolation between pixels).
  const width = (px) => {
    const r = Array.from({ length: 24 }, (_, i) => mean(Array.from({ length: h - 16 }, (_, y) => at(px, w, 84 + i, y + 8))));
    const lo = mean(r.slice(0, 6));
    const hi = mean(r.slice(-6));
    const cross = (t) => {
      const v = lo + t * (hi - lo);
      const i = r.findIndex((x) => x >= v);
      return i - 1 + (v - r[i - 1]) / (r[i] - r[i - 1]);
    };
    return cross(0.9) - cross(0.1);
  };
  const defaults = { noise: { luma: 20, color: 25, detail: 50 }, sharpen: RASTER.sharpen };
  await hv(([s, p]) => hv.load(s, p), [scene(w, h, clean), RASTER]);
  const sharp = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  await hv(([s, p]) => hv.load(s, p), [noisy, RASTER]);
  const before = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  await hv((p) => hv.prepare(p), defaults);
  const after = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  const gain = psnr(after) - psnr(before);
  const grow = width(after) - width(sharp);
  console.log(`     noise reduction: PSNR ${psnr(before).toFixed(2)} -> ${psnr(after).toFixed(2)} dB (+${gain.toFixed(2)}), edge 10-90 % width ${width(sharp).toFixed(2)} (clean) -> ${width(after).toFixed(2)} px`);
  assert.ok(gain >= 6, `PSNR gain ${gain.toFixed(2)} dB`);
  assert.ok(grow < 1, `edge grew by ${grow.toFixed(2)} px`);
});

test("each local, detail, lens and effect operator moves its value the right way", async (hv) => {
  const w = 96;
  const h = 64;
  const g = gaussian(3);
  // Left: fine texture on mid grey; right: a flat patch with colour noise; a hot pixel at
  // (70, 40); a purple-fringed edge at y = 56.
  const base = scene(w, h, (x, y) => {
    if (x === 70 && y === 40) return [1, 1, 1];
    if (y >= 52) return x < 48 ? [0.1, 0.1, 0.1] : x < 50 ? [0.55, 0.25, 0.7] : [0.95, 0.95, 0.95];
    if (x < 48) return [0.45, 0.45, 0.45].map((v) => v + 0.04 * Math.sin(x * 0.8) * Math.sin(y * 0.7));
    const n = 0.04 * g();
    return [0.5 + n + 0.03 * g(), 0.5 + n, 0.5 + n + 0.03 * g()];
  });
  await hv(([s, p]) => hv.load(s, p), [base, RASTER]);
  const render = (p) => hv(([p, w, h]) => {
    window.hv.prepare(p);
    return window.hv.pixels(w, h, "srgb", 8);
  }, [{ ...RASTER, ...p }, w, h]);
  const px0 = await render({});
  const texture = (px) => sd(patch(px, w, 4, 4, 44, 44));
  const flat = (px) => sd(patch(px, w, 54, 4, 92, 36));
  const chromaNoise = (px) => sd(patch(px, w, 54, 4, 92, 36, 0).map((r, i) => r - patch(px, w, 54, 4, 92, 36, 1)[i]));
  const fringe = (px) => chroma([0, 1, 2].map((c) => at(px, w, 48, 58, c)));
    const edge = (px) => Math.abs(at(px, w, 24, 51) - at(px, w, 24, 52));
  const table = [
    ["clarity +100 raises local contrast", { clarity: 100 }, (o) => texture(o) > texture(px0) * 1.05],
    ["clarity -100 lowers it", { clarity: -100 }, (o) => texture(o) < texture(px0) * 0.95],
    ["structure +100 raises fine contrast", { structure: 100 }, (o) => texture(o) > texture(px0) * 1.05],
    ["dehaze +80 darkens the shadows", { dehaze: 80 }, (o) => at(o, w, 10, 58) < at(px0, w, 10, 58) - 3],
    ["dehaze -80 veils them", { dehaze: -80 }, (o) => at(o, w, 10, 58) > at(px0, w, 10, 58) + 3],
    ["sharpening 200 steepens an edge", { sharpen: { amount: 200, radius: 1, threshold: 0, halo: 50 } }, (o) => edge(o) > edge(px0) + 4],
    ["luminance noise 80 smooths the flat patch", { noise: { luma: 80, color: 0, detail: 50 } }, (o) => flat(o) < flat(px0) * 0.7],
    ["colour noise 100 removes chroma noise", { noise: { luma: 0, color: 100, detail: 50 } }, (o) => chromaNoise(o) < chromaNoise(px0) * 0.6],
    ["single pixel 100 removes the hot pixel", { noise: { luma: 0, color: 0, detail: 50, singlePixel: 100 } }, (o) => at(o, w, 70, 40) < at(px0, w, 70, 40) - 40],
    ["moiré 100 removes chroma noise", { moire: 100 }, (o) => chromaNoise(o) < chromaNoise(px0) * 0.7],
    ["purple fringe 100 neutralises the fringe", { defringe: 100 }, (o) => fringe(o) < fringe(px0) * 0.6],
    ["diffusion 100 spreads light into the dark", { diffusion: 100 }, (o) => at(o, w, 40, 58) > at(px0, w, 40, 58) + 3],
    ["vignette -80 darkens the corners", { vignette: { amount: -80, midpoint: 50 } }, (o) => at(o, w, 1, 1) < at(px0, w, 1, 1) - 10 && Math.abs(at(o, w, 48, 32) - at(px0, w, 48, 32)) <= 2],
    ["vignette +80 lightens them", { vignette: { amount: 80, midpoint: 50 } }, (o) => at(o, w, 1, 1) > at(px0, w, 1, 1) + 10],
    ["vignette fill reaches further than circular", { vignette: { amount: -80, midpoint: 50, method: "fill" } }, (o) => at(o, w, 48, 1) < at(px0, w, 48, 1) - 10],
  ];
  const failures = [];
  for (const [label, p, ok] of table) if (!ok(await render(p))) failures.push(label);
  assert.deepEqual(failures, []);
});

test("grain roughens a flat patch in proportion to its size, the same in every renderer", async (hv) => {
  // Grain is measured on the output's long edge: a 600-pixel photo shows grains of size 100
  // about a pixel and a half wide.
  const w = 600;
  const h = 40;
  await hv(([s, p]) => hv.load(s, p), [scene(w, h, () => [0.5, 0.5, 0.5]), RASTER]);
  const sdOf = async (p) => sd(patch(await hv(([p, w, h]) => { window.hv.prepare(p); return window.hv.pixels(w, h); }, [{ ...RASTER, ...p }, w, h]), w, 0, 0, w, h));
  const none = await sdOf({});
  const coarse = await sdOf({ grain: 60, grainSize: 100 });
  const fine = await sdOf({ grain: 60, grainSize: 0 });
  assert.ok(none < 0.5 && coarse > 3 && fine < coarse, `grain sd: none ${none}, size 100 ${coarse}, size 0 ${fine}`);
  for (const grainType of ["silver", "soft", "cubic", "harsh"]) assert.ok((await sdOf({ grain: 60, grainSize: 100, grainType })) > 2, grainType);
  // The photo's own pattern: the export renderer draws the same grain.
  await hv((p) => hv.prepare(p), { ...RASTER, grain: 60, grainSize: 100 });
  const viewer = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  const exported = await hv(([w, h]) => hv.exportPixels(w, h), [w, h]);
  assert.deepEqual(exported, viewer);
});

test("lens corrections and the lens-cast grid move the picture the right way", async (hv) => {
  // A white dot grid on black: where a dot lands tells where the correction took it.
  const w = 120;
  const h = 80;
  const dots = scene(w, h, (x, y) => (x % 20 === 10 && y % 20 === 10 ? [1, 1, 1] : [0.02, 0.02, 0.02]));
  // A positive k1 recorded the corners stretched outwards: the correction brings a corner dot in.
  const profile = { name: "Test", crop: 1, aspect: 1.5, distModel: "poly3", dist: [0.1], tcaModel: "linear", tca: [1.01, 0.99], vig: [-0.5, 0, 0] };
  const lens = (l) => ({ ...RASTER, lens: { enabled: true, distortion: 100, tca: false, falloff: 0, autoScale: false, ...l } });
  await hv(([s, p, l]) => hv.load(s, p, null, l), [dots, lens({ enabled: false }), profile]);
  const centroid = (px, x0, y0, c = 1) => {
    let sx = 0, sy = 0, sw = 0;
    for (let y = y0 - 8; y <= y0 + 8; y++) for (let x = x0 - 8; x <= x0 + 8; x++) {
      const v = at(px, w, x, y, c);
      if (v > 60) { sx += x * v; sy += y * v; sw += v; }
    }
    return [sx / sw, sy / sw];
  };
  const off = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  await hv((p) => hv.prepare(p), lens({}));
  const on = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  const [ax, ay] = centroid(off, 10, 10);
  const [bx, by] = centroid(on, 10, 10);
  assert.ok(Math.hypot(bx - 60, by - 40) < Math.hypot(ax - 60, ay - 40) - 2, `corner dot ${ax},${ay} -> ${bx},${by}`);
  // Along its ray from the centre.
  assert.ok(Math.abs((ax - 60) * (by - 40) - (ay - 40) * (bx - 60)) / Math.hypot(ax - 60, ay - 40) < 0.5, `corner dot ${ax},${ay} -> ${bx},${by}`);
  // Lateral colour: red and blue of a corner dot land on opposite sides.
  await hv((p) => hv.prepare(p), lens({ tca: true, distortion: 0 }));
  const tca = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  const red = centroid(tca, 10, 10, 0);
  const blue = centroid(tca, 10, 10, 2);
  assert.ok(Math.hypot(red[0] - 60, red[1] - 40) < Math.hypot(blue[0] - 60, blue[1] - 40) - 0.3, `red ${red} blue ${blue}`);
  // Falloff and a lens-cast grid brighten what they should.
  const grey = scene(w, h, () => [0.3, 0.3, 0.3]);
  const gain = Array.from({ length: 4 * 2 }, () => [2, 1, 1]).flat();
  await hv(([s, p, l]) => hv.load(s, p, null, l), [grey, lens({ distortion: 0, falloff: 100 }), profile]);
  const fall = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  assert.ok(at(fall, w, 1, 1) > at(fall, w, 60, 40) + 10, `falloff corner ${at(fall, w, 1, 1)} centre ${at(fall, w, 60, 40)}`);
  await hv((p) => hv.prepare(p), { ...lens({ enabled: false }), lcc: { id: "x", name: "x", w: 4, h: 2, gain, amount: 100 } });
  const cast = await hv(([w, h]) => hv.pixels(w, h), [w, h]);
  assert.ok(at(cast, w, 60, 40, 0) > at(cast, w, 60, 40, 2) + 20, `lens-cast red ${at(cast, w, 60, 40, 0)} blue ${at(cast, w, 60, 40, 2)}`);
});

test("dragging sharpening or grain never re-runs pre, the cache or the noise pass", async (hv) => {
  const raw = { w: 64, h: 48, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] };
  await hv((s) => hv.load(s), raw);
  let before = await hv(() => hv.draw(1, 0, 0));
  const delta = (a, b) => Object.fromEntries(["pre", "local", "cache", "denoise", "sharpen", "cached"].map((k) => [k, b[k] - a[k]]));
  const sharpen = (amount) => ({ sharpen: { amount, radius: 1, threshold: 0, halo: 50 } });
  const steps = [
    ["sharpening", sharpen(80), { pre: 0, local: 0, cache: 0, denoise: 0, sharpen: 1, cached: 1 }],
    ["sharpening again", sharpen(120), { pre: 0, local: 0, cache: 0, denoise: 0, sharpen: 1, cached: 1 }],
    ["grain", { ...sharpen(120), grain: 30 }, { pre: 0, local: 0, cache: 0, denoise: 0, sharpen: 0, cached: 1 }],
    ["grain size", { ...sharpen(120), grain: 30, grainSize: 60 }, { pre: 0, local: 0, cache: 0, denoise: 0, sharpen: 0, cached: 1 }],
    ["noise", { ...sharpen(120), grain: 30, grainSize: 60, noise: { luma: 40, color: 25, detail: 50 } }, { pre: 0, local: 0, cache: 0, denoise: 1, sharpen: 1, cached: 1 }],
    ["clarity", { ...sharpen(120), grain: 30, grainSize: 60, noise: { luma: 40, color: 25, detail: 50 }, clarity: 40 }, { pre: 0, local: 0, cache: 1, denoise: 1, sharpen: 1, cached: 1 }],
  ];
  for (const [label, patch, want] of steps) {
    await hv((p) => hv.prepare(p), patch);
    const after = await hv(() => hv.draw(1, 0, 0));
    assert.deepEqual(delta(before, after), want, label);
    before = after;
  }
});

test("renderPixels with every operator on, in 8 and 16 bits", async (hv) => {
  const w = 80;
  const h = 60;
  const profile = { name: "Test", crop: 1, aspect: 1.5, distModel: "ptlens", dist: [0.01, -0.02, 0.01], tcaModel: "poly3", tca: [1.001, 0, 0, 0.999, 0, 0], vig: [-0.3, 0.05, 0] };
  const all = {
    clarity: 40, clarityMode: "punch", structure: 30, dehaze: 30, dehazeTone: [1, 0.95, 0.9],
    sharpen: { amount: 120, radius: 1.4, threshold: 5, halo: 60 }, noise: { luma: 30, color: 40, detail: 40, singlePixel: 30 },
    moire: 30, defringe: 40, diffusion: 20, grain: 25, grainType: "silver", grainSize: 40,
    vignette: { amount: -30, midpoint: 40, method: "elliptic" },
    lens: { enabled: true, distortion: 80, tca: true, falloff: 60, autoScale: true, sharpFalloff: 40, diffraction: true },
    lcc: { id: "x", name: "x", w: 3, h: 2, gain: Array.from({ length: 18 }, (_, i) => 1 + (i % 3) * 0.05), amount: 70 },
  };
  await hv(([s, p, l]) => hv.load(s, p, null, l), [{ w, h, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] }, all, profile]);
  const p8 = await hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [w, h]);
  const p16 = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, h]);
  assert.equal(p8.length, w * h * 3);
  assert.equal(p16.length, w * h * 3);
  let worst = 0;
  for (let i = 0; i < p8.length; i++) worst = Math.max(worst, Math.abs(p8[i] - p16[i] / 257));
  assert.ok(worst <= 1, `8 and 16 bits differ by ${worst} levels`);
  assert.ok(new Set(p8).size > 50, "a picture, not a flat fill");
  // Half size resamples the same picture.
  const half = await hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [w / 2, h / 2]);
  assert.equal(half.length, (w / 2) * (h / 2) * 3);
});

test("the viewer at 1:1 and the export agree on a sharpened crop within 2 levels", async (hv) => {
  const w = 160;
  const h = 120;
  const patchRec = { sharpen: { amount: 150, radius: 1.2, threshold: 0, halo: 40 }, noise: { luma: 30, color: 25, detail: 50 }, clarity: 30, grain: 20, crop: { cx: 0.5, cy: 0.5, w: 0.8, h: 0.8, angle: 0, aspect: "free" } };
  await hv(([s, p]) => hv.load(s, p), [{ w, h, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] }, patchRec]);
  const out = await hv((p) => hv.prepare(p), patchRec);
  const full = await hv(([w, h]) => hv.exportPixels(w, h), [out.w, out.h]);
  // 1:1 with the output's (20, 20) at the canvas corner.
  await hv(() => hv.draw(1, -20, -20));
  let worst = 0;
  for (const y of [0, 17, 40, 63, 75]) {
    const row = await hv(([y]) => hv.canvasRow(y, 0, 90), [y]);
    for (let x = 0; x < 90; x++) for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(row[x * 3 + c] - full[((y + 20) * out.w + x + 20) * 3 + c]));
  }
  console.log(`     viewer at 1:1 vs export, sharpened crop: largest difference ${worst} levels`);
  assert.ok(worst <= 2, `largest difference ${worst} levels`);
});

// ---- runner -----------------------------------------------------------------------------
await runCases(cases);
