// Develop renderer tests in headless Chromium (WebGL2 through SwiftShader).
// Run: npm run test:render. Exits non-zero when a case fails.

import assert from "node:assert/strict";
import { openHarness } from "./render/driver.mjs";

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

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test("identity record reproduces a raster photo within one 8-bit level", async (hv) => {
  const w = 64;
  const h = 48;
  const codes = [];
  for (let i = 0; i < w * h * 3; i++) codes.push((i * 37 + Math.floor(i / 7) * 11) % 256);
  const px = codes.map((c) => dec(c / 255));
  await hv((s) => hv.load(s), { w, h, px });
  const out = await hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [w, h]);
  let worst = 0;
  for (let i = 0; i < codes.length; i++) worst = Math.max(worst, Math.abs(out[i] - codes[i]));
  assert.ok(worst <= 1, `largest difference ${worst} levels`);
});

test("exposure +1 EV doubles linear values", async (hv) => {
  const greys = [0.02, 0.05, 0.1, 0.2, 0.4];
  const px = [];
  for (let y = 0; y < 8; y++) for (const g of greys) for (let k = 0; k < 8; k++) px.push(g, g * 0.8, g * 0.6);
  await hv((s) => hv.load(s), { w: 40, h: 8, px });
  const base = await hv(() => hv.pixels(40, 8, "srgb", 16));
  await hv(() => hv.prepare({ exposure: 1 }));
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
  await hv((s) => hv.load(s), { w, h: 4, px });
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

// ---- runner -----------------------------------------------------------------------------
const { page, errors, close } = await openHarness({ width: 128, height: 96 });
const hv = (fn, arg) => page.evaluate(`(${fn.toString().replace(/^\(?([a-z, ]*)\)?\s*=>/i, "($1) =>")})(${JSON.stringify(arg ?? null)})`.replace(/hv\./g, "window.hv."));
let passed = 0;
let failed = 0;
for (const c of cases) {
  try {
    await c.fn(hv, page);
    passed++;
    console.log(`ok   ${c.name}`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${c.name}\n     ${e instanceof Error ? e.message : e}`);
  }
}
if (errors.length) console.log(`page errors:\n  ${errors.join("\n  ")}`);
await close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
