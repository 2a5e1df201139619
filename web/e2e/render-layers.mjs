// Local layers, masks and retouching in headless Chromium (WebGL2 through SwiftShader): each
// mask type against its analytic shape, the ranges, inversion and the fade line, AI bitmaps,
// layer blending. Run: node e2e/render-layers.mjs. Exits non-zero when a case fails.

import assert from "node:assert/strict";
import { runCases } from "./render/driver.mjs";

const dec = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
const smooth = (e0, e1, x) => {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
};
// A raster photo's defaults: no sharpening or noise reduction, so a flat patch stays flat.
const RASTER = { sharpen: { amount: 0, radius: 1, threshold: 0, halo: 50 }, noise: { luma: 0, color: 0, detail: 50 } };
const W = 64;
const H = 48;
const GREY = 0.18;
const flat = (w = W, h = H, rgb = [GREY, GREY, GREY]) => ({ w, h, px: Array.from({ length: w * h }, () => rgb).flat() });

/** A layer record: +1 EV through the given mask fields. */
function layer(mask, more = {}) {
  return { id: more.id ?? "L1", name: "t", enabled: true, opacity: 1, mask: { type: "full", ...mask }, adj: { exposure: 1, ...(more.adj ?? {}) }, ...more.layer };
}
/** The mask a +1 EV layer left in a flat grey render: gain - 1, per pixel (green channel). */
async function maskOf(hv, patch) {
  await hv((p) => hv.prepare(p), { ...RASTER, ...patch });
  const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [W, H]);
  return (x, y) => dec(px[(y * W + x) * 3 + 1] / 65535) / GREY - 1;
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test("linear, radial and brush masks follow their analytic shapes", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [flat(), RASTER]);
  const shapes = [
    {
      name: "linear",
      mask: { type: "linear", a: { x: 0.5, y: 0.25 }, b: { x: 0.5, y: 0.75 } },
      ref: (x, y) => 1 - smooth(0, 1, ((y + 0.5) / H - 0.25) / 0.5),
    },
    {
      name: "radial",
      mask: { type: "radial", a: { x: 0.5, y: 0.5 }, r: { x: 0.25, y: 0.25 }, feather: 0.5 },
      ref: (x, y) => 1 - smooth(0.5, 1, Math.hypot((x + 0.5 - W / 2) / (W / 4), (y + 0.5 - H / 2) / (H / 4))),
    },
    {
      // A soft disc of diameter 0.25 of the long edge (radius 8 px), then half of it erased.
      name: "brush",
      mask: {
        type: "brush",
        strokes: [
          { pts: [0.5, 0.5, 0.5, 0.5], size: 0.25, hardness: 0, flow: 1 },
          { pts: [0.75, 0.5, 0.75, 0.5], size: 1, hardness: 1, flow: 0.5, erase: true },
        ],
      },
      ref: (x, y) => (1 - smooth(0, 8, Math.hypot(x + 0.5 - W / 2, y + 0.5 - H / 2))) * 0.5,
    },
  ];
  for (const s of shapes) {
    const m = await maskOf(hv, { layers: [layer(s.mask)] });
    let worst = 0;
    for (let y = 2; y < H; y += 3) for (let x = 1; x < W; x += 3) worst = Math.max(worst, Math.abs(m(x, y) - s.ref(x, y)));
    assert.ok(worst < 0.03, `${s.name}: largest difference ${worst.toFixed(4)}`);
  }
});

test("inversion, the fade line, opacity and disabled layers", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [flat(), RASTER]);
  const none = await maskOf(hv, {});
  const table = [
    { name: "full", layers: [layer({})], ref: () => 1 },
    { name: "inverted full", layers: [layer({ invert: true })], ref: () => 0 },
    { name: "opacity 0", layers: [layer({}, { layer: { opacity: 0 } })], ref: () => 0 },
    { name: "opacity 0.5", layers: [layer({}, { layer: { opacity: 0.5 } })], ref: () => 0.5 },
    { name: "disabled", layers: [layer({}, { layer: { enabled: false } })], ref: () => 0 },
    {
      name: "fade line across",
      layers: [layer({ limit: { enabled: true, a: { x: 0.25, y: 0.5 }, b: { x: 0.75, y: 0.5 } } })],
      ref: (x) => 1 - smooth(0, 1, ((x + 0.5) / W - 0.25) / 0.5),
    },
    {
      name: "inverted radial",
      layers: [layer({ type: "radial", invert: true, a: { x: 0.5, y: 0.5 }, r: { x: 0.25, y: 0.25 }, feather: 0.5 })],
      ref: (x, y) => smooth(0.5, 1, Math.hypot((x + 0.5 - W / 2) / (W / 4), (y + 0.5 - H / 2) / (H / 4))),
    },
  ];
  for (const t of table) {
    const m = await maskOf(hv, { layers: t.layers });
    let worst = 0;
    for (let y = 1; y < H; y += 4) for (let x = 1; x < W; x += 4) worst = Math.max(worst, Math.abs(m(x, y) - t.ref(x, y)));
    assert.ok(worst < 0.03, `${t.name}: largest difference ${worst.toFixed(4)}`);
  }
  assert.ok(Math.abs(none(10, 10)) < 0.002, "no layer leaves the picture alone");
});

test("luminance and colour ranges pick the right patches of a chart", async (hv) => {
  // Five grey strips (display 0.1 .. 0.9), then red, green and blue strips.
  const cols = [0.1, 0.3, 0.5, 0.7, 0.9].map((v) => [dec(v), dec(v), dec(v)]).concat([[0.4, 0.03, 0.03], [0.03, 0.4, 0.03], [0.03, 0.03, 0.4]]);
  const w = cols.length * 8;
  const px = [];
  for (let y = 0; y < 8; y++) for (let x = 0; x < w; x++) px.push(...cols[Math.floor(x / 8)]);
  await hv(([s, p]) => hv.load(s, p), [{ w, h: 8, px }, RASTER]);
  const base = await hv(([w]) => hv.pixels(w, 8, "srgb", 16), [w]);
  const gains = async (mask) => {
    await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer(mask)] });
    const out = await hv(([w]) => hv.pixels(w, 8, "srgb", 16), [w]);
    return cols.map((_, i) => {
      const o = (4 * w + i * 8 + 4) * 3;
      const l = (k) => dec(k / 65535);
      return (l(out[o]) + l(out[o + 1]) + l(out[o + 2])) / (l(base[o]) + l(base[o + 1]) + l(base[o + 2]));
    });
  };
  const luma = await gains({ luma: { enabled: true, low: 0.4, high: 0.6, feather: 0.05 } });
  assert.deepEqual(luma.slice(0, 5).map((g) => Math.round(g)), [1, 1, 2, 1, 1], `luminance range gains ${luma.map((g) => g.toFixed(2))}`);
  const green = await gains({ color: { enabled: true, hue: 120, width: 40, smooth: 0.3 } });
  assert.deepEqual(green.slice(5).map((g) => Math.round(g)), [1, 2, 1], `colour range gains ${green.map((g) => g.toFixed(2))}`);
  assert.ok(green.slice(0, 5).every((g) => Math.abs(g - 1) < 0.02), `greys carry no hue: ${green.map((g) => g.toFixed(2))}`);
});

test("an AI mask bitmap steers its layer, and its edge setting grows it", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [flat(), RASTER]);
  // The load_mask form: u32 width, u32 height, grey bytes; the left half selected.
  const mw = 16;
  const mh = 12;
  const bytes = [mw, 0, 0, 0, mh, 0, 0, 0];
  for (let y = 0; y < mh; y++) for (let x = 0; x < mw; x++) bytes.push(x < mw / 2 ? 255 : 0);
  await hv((m) => hv.useMasks(m), { subj: bytes });
  const ai = (edge) => layer({ type: "brush", ai: { kind: "subject", id: "subj", edge } });
  const m = await maskOf(hv, { layers: [ai(0)] });
  assert.ok(m(8, 24) > 0.97 && m(56, 24) < 0.03, `left ${m(8, 24)}, right ${m(56, 24)}`);
  // Without its bitmap an AI layer selects nothing.
  const missing = await maskOf(hv, { layers: [layer({ type: "brush", ai: { kind: "subject", id: "other" } })] });
  assert.ok(Math.abs(missing(8, 24)) < 0.01, `missing bitmap: ${missing(8, 24)}`);
  // At the soft border, a positive edge selects more than a negative one.
  const grown = await maskOf(hv, { layers: [ai(80)] });
  const shrunk = await maskOf(hv, { layers: [ai(-80)] });
  assert.ok(grown(32, 24) > m(32, 24) + 0.1 && shrunk(32, 24) < m(32, 24) - 0.1, `edge: ${shrunk(32, 24)} < ${m(32, 24)} < ${grown(32, 24)}`);
});

test("layers blend in order with their own blocks", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [flat(), RASTER]);
  // Two full layers: +1 EV then -1 EV at opacity 1 cancel; the second at 0.5 leaves 2^1 then mixed back halfway.
  const a = await maskOf(hv, { layers: [layer({}), layer({}, { id: "L2", adj: { exposure: -1 } })] });
  assert.ok(Math.abs(a(10, 10)) < 0.01, `+1 then -1: ${a(10, 10)}`);
  const b = await maskOf(hv, { layers: [layer({}), layer({}, { id: "L2", adj: { exposure: -1 }, layer: { opacity: 0.5 } })] });
  assert.ok(Math.abs(b(10, 10) - 0.5) < 0.01, `+1 then -1 at half: ${b(10, 10)}`);
  // Masks of different shapes keep to their own layers.
  const top = layer({ type: "linear", a: { x: 0.5, y: 0 }, b: { x: 0.5, y: 0.3 } });
  const disc = layer({ type: "radial", a: { x: 0.3, y: 0.5 }, r: { x: 0.15, y: 0.15 }, feather: 0.2 }, { id: "L2" });
  for (const order of [[top, disc], [disc, top]]) {
    const m = await maskOf(hv, { layers: order });
    assert.ok(Math.abs(m(32, 0) - 1) < 0.05 && Math.abs(m(19, 24) - 1) < 0.05 && Math.abs(m(50, 40)) < 0.01, `top ${m(32, 0)}, disc ${m(19, 24)}, elsewhere ${m(50, 40)}`);
  }
  // Warmth moves red against blue; saturation -100 on a colour gives grey.
  await hv(([s, p]) => hv.load(s, p), [flat(W, H, [0.3, 0.1, 0.05]), RASTER]);
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer({}, { adj: { exposure: 0, saturation: -100 } })] });
  const grey = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(Math.max(...grey) - Math.min(...grey) < 0.01, `desaturated: ${grey}`);
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer({}, { adj: { exposure: 0, temp: 100 } })] });
  const warm = await hv(() => hv.pick(0.5, 0.5));
  await hv((p) => hv.prepare(p), RASTER);
  const plain = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(warm[0] > plain[0] && warm[2] < plain[2], `warmth: ${plain} -> ${warm}`);
});

test("a layer's colour bands change only their hues, its wheels their tones", async (hv) => {
  // Red and green halves; the layer takes all saturation out of the red band.
  const px = [];
  for (let y = 0; y < 8; y++) for (let x = 0; x < 32; x++) px.push(...(x < 16 ? [0.4, 0.03, 0.03] : [0.03, 0.4, 0.03]));
  await hv(([s, p]) => hv.load(s, p), [{ w: 32, h: 8, px }, RASTER]);
  const hsl = Array.from({ length: 8 }, (_, k) => ({ hue: 0, sat: k === 0 ? -100 : 0, lum: 0 }));
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer({}, { adj: { exposure: 0, hsl } })] });
  const red = await hv(() => hv.pick(0.25, 0.5));
  const green = await hv(() => hv.pick(0.75, 0.5));
  assert.ok(Math.max(...red) - Math.min(...red) < 0.03, `red band desaturated: ${red}`);
  assert.ok(green[1] - green[0] > 0.4, `green untouched: ${green}`);
  // The layer's balance wheels: the master wheel towards blue tints a grey, shadows alone leave a bright grey.
  await hv(([s, p]) => hv.load(s, p), [flat(), RASTER]);
  const wheel = (hue, amount) => ({ hue, amount, lum: 0 });
  const balance = (master, shadows) => ({ master, shadows, mids: wheel(40, 0), highs: wheel(50, 0) });
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer({}, { adj: { exposure: 0, balance: balance(wheel(225, 100), wheel(220, 0)) } })] });
  const blue = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(blue[2] > blue[0] + 0.05, `master wheel towards blue: ${blue}`);
  await hv(([s, p]) => hv.load(s, p), [flat(W, H, [0.6, 0.6, 0.6]), RASTER]);
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer({}, { adj: { exposure: 0, balance: balance(wheel(30, 0), wheel(225, 100)) } })] });
  const bright = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(Math.abs(bright[2] - bright[0]) < 0.02, `shadow wheel spares a bright grey: ${bright}`);
});

test("16 brush layers redraw without pre, and a stroke redraws only its layer", async (hv) => {
  const stroke = (x) => ({ pts: [x, 0.2, x, 0.8], size: 0.05, hardness: 0.5, flow: 0.8 });
  const many = (extra) =>
    Array.from({ length: 16 }, (_, i) => layer({ type: "brush", strokes: i === 3 ? [stroke(0.2), ...extra] : [stroke(0.05 + i * 0.05)] }, { id: `L${i}`, adj: { exposure: 0.1 } }));
  await hv(([s, p]) => hv.load(s, p), [{ w: 96, h: 64, pattern: "noise", kind: "raw", camMul: [2, 1, 1.5, 1] }, { layers: many([]) }]);
  await hv(() => hv.draw(1, 0, 0));
  const before = await hv(() => ({ passes: hv.passes(), masks: hv.maskDraws() }));
  await hv((l) => hv.prepare({ layers: l }), many([stroke(0.6)]));
  const after = await hv(() => hv.draw(1, 0, 0));
  const masks = await hv(() => hv.maskDraws());
  assert.equal(after.pre, before.passes.pre, "pre ran again");
  assert.equal(after.cache, before.passes.cache + 1, "the cache is redrawn once");
  assert.equal(masks, before.masks + 1, "only the painted layer's mask is redrawn");
});

test("the mask view veils the shown layer's mask in the viewer only", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [flat(), { ...RASTER, layers: [layer({ type: "linear", a: { x: 0.5, y: 0 }, b: { x: 0.5, y: 0.5 } }, { adj: { exposure: 0 } })] }]);
  const plain = await hv(() => hv.pixels(64, 48, "srgb", 8));
  await hv(() => hv.drawWith(1, 0, 0, { mask: "L1" }));
  const top = await hv(() => hv.readPixel(32, 2));
  const bottom = await hv(() => hv.readPixel(32, 44));
  assert.ok(top[0] > top[1] + 60, `masked part is veiled red: ${top}`);
  assert.ok(Math.abs(bottom[0] - bottom[1]) < 3, `unmasked part is untouched: ${bottom}`);
  const exported = await hv(() => hv.pixels(64, 48, "srgb", 8));
  assert.deepEqual(exported, plain, "the mask view never reaches a render");
});

test("the range views show only the chosen range in colour, in the viewer only", async (hv) => {
  // Strips 16 px wide: red, orange, green, blue.
  const cols = [[0.4, 0.03, 0.03], [0.5, 0.16, 0.04], [0.03, 0.4, 0.03], [0.03, 0.03, 0.4]];
  const px = [];
  for (let y = 0; y < 16; y++) for (let x = 0; x < 64; x++) px.push(...cols[Math.floor(x / 16)]);
  const rec = { ...RASTER, colorRanges: [{ hue: 120, width: 40, smooth: 0.3, dHue: 0, dSat: 0, dLum: 0 }], skin: { hue: 25, range: 15, uniHue: 0, uniSat: 0, uniLum: 0, dHue: 0, dSat: 0, dLum: 0 } };
  await hv(([s, p]) => hv.load(s, p), [{ w: 64, h: 16, px }, rec]);
  const plain = await hv(() => hv.pixels(64, 16, "srgb", 8));
  const chromaAt = async (opts) => {
    await hv((o) => hv.drawWith(1, 0, 0, o), opts);
    const out = [];
    for (const x of [8, 24, 40, 56]) {
      const p = await hv(([x]) => hv.readPixel(x, 8), [x]);
      out.push(Math.max(...p) - Math.min(...p));
    }
    return out;
  };
  const none = await chromaAt({});
  const range = await chromaAt({ range: 0 });
  const skin = await chromaAt({ skin: true });
  assert.ok(none.every((c) => c > 60), `all colours without a view: ${none}`);
  assert.deepEqual(range.map((c) => c > 30), [false, false, true, false], `range view chroma ${range}`);
  assert.deepEqual(skin.map((c) => c > 30), [false, true, false, false], `skin view chroma ${skin}`);
  assert.deepEqual(await hv(() => hv.pixels(64, 16, "srgb", 8)), plain, "renders never show a view");
});

// ---- spots and fills --------------------------------------------------------------------

/** A smooth two-way gradient (linear light) with a bright 2-pixel speck at (sx, sy) pixels. */
function speckled(w, h, sx, sy) {
  const px = [];
  const grad = (x, y) => 0.1 + 0.3 * (x / w) + 0.15 * (y / h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const g = Math.hypot(x + 0.5 - sx, y + 0.5 - sy) < 2 ? 0.9 : grad(x + 0.5, y + 0.5);
      px.push(g, g * 0.9, g * 0.8);
    }
  return { frame: { w, h, px }, grad };
}

test("a heal spot removes a speck from a gradient without a seam; clone copies its source", async (hv) => {
  const w = 96;
  const h = 64;
  const { frame, grad } = speckled(w, h, 30, 30);
  await hv(([s, p]) => hv.load(s, p), [frame, RASTER]);
  // Radius 7 px; the source is elsewhere on the gradient (another level), clean.
  const spot = (mode) => ({ x: 30 / w, y: 30 / h, sx: 62 / w, sy: 40 / h, r: 7 / w, feather: 0.3, opacity: 1, mode });
  await hv((p) => hv.prepare(p), { ...RASTER, spots: [spot("heal")] });
  const healed = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, h]);
  const lin = (px, x, y) => dec(px[(y * w + x) * 3] / 65535);
  let worst = 0;
  for (let y = 23; y <= 37; y++)
    for (let x = 23; x <= 37; x++) {
      if (Math.hypot(x + 0.5 - 30, y + 0.5 - 30) > 7) continue;
      const want = grad(x + 0.5, y + 0.5);
      worst = Math.max(worst, Math.abs(lin(healed, x, y) - want) / want);
    }
  console.log(`     heal over a speck on a gradient: largest difference ${(worst * 100).toFixed(2)} % of the signal`);
  assert.ok(worst < 0.01, `healed disc differs by ${(worst * 100).toFixed(2)} %`);
  await hv((p) => hv.prepare(p), { ...RASTER, spots: [spot("clone")] });
  const cloned = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, h]);
  const c = lin(cloned, 30, 30);
  assert.ok(Math.abs(c - grad(62.5, 40.5)) / c < 0.01, `clone centre ${c} is the source's ${grad(62.5, 40.5)}`);
  // Untouched outside the spot.
  assert.ok(Math.abs(lin(cloned, 50, 10) - grad(50.5, 10.5)) < 0.002, "outside the spot");
});

test("spots stay on their source place under rotation and crop", async (hv) => {
  const w = 96;
  const h = 64;
  const { frame, grad } = speckled(w, h, 30, 30);
  const spots = [{ x: 30 / w, y: 30 / h, sx: 62 / w, sy: 40 / h, r: 7 / w, feather: 0.3, opacity: 1, mode: "heal" }];
  await hv(([s, p]) => hv.load(s, p), [frame, { ...RASTER, rotate: 1, spots }]);
  const size = await hv((p) => hv.prepare(p), { ...RASTER, rotate: 1, spots });
  assert.deepEqual([size.w, size.h], [h, w]);
  const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [size.w, size.h]);
  // A quarter turn clockwise: source (x, y) lands at output (h - 1 - y, x).
  const at = dec(px[(30 * size.w + (h - 1 - 30)) * 3] / 65535);
  assert.ok(Math.abs(at - grad(30.5, 30.5)) / at < 0.02, `speck place after rotation: ${at} vs ${grad(30.5, 30.5)}`);
});

test("fills cover their rectangle by their alpha", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [flat(), RASTER]);
  // 2 x 1 pixels: opaque green, then fully transparent.
  const data = [2, 0, 0, 0, 1, 0, 0, 0, 40, 200, 40, 255, 255, 0, 0, 0];
  await hv((f) => hv.useFills(f), [{ x: 0.25, y: 0.25, w: 0.5, h: 0.5, data }, { x: 0, y: 0, w: 1, h: 1, data: [1, 0, 0, 0] }]);
  await hv((p) => hv.prepare(p), RASTER);
  const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 8), [W, H]);
  const at = (x, y) => px.slice((y * W + x) * 3, (y * W + x) * 3 + 3);
  const g = at(20, 24);
  assert.ok(g[1] > g[0] + 80, `opaque part is the fill's colour: ${g}`);
  const clear = at(44, 24);
  assert.ok(Math.abs(clear[0] - clear[1]) < 2, `transparent part leaves the photo: ${clear}`);
  assert.ok(Math.abs(at(4, 4)[1] - at(60, 44)[1]) < 2, "outside the rectangle");
  await hv(() => hv.useFills([]));
});

// ---- white balance ------------------------------------------------------------------------

test("custom white balance at the as-shot pair equals as shot, and a warmer one warms", async (hv) => {
  const raw = { ...flat(32, 32, [0.1, 0.2, 0.2 / 1.5]), kind: "raw", camMul: [2, 1, 1.5, 1] };
  await hv(([s]) => hv.load(s, { base: "linear" }), [raw]);
  const asShot = await hv(() => hv.pixels(32, 32, "srgb", 16));
  const pair = await hv(() => hv.asShotPair());
  await hv((wb) => hv.prepare({ base: "linear", wb }), { mode: "custom", ...pair });
  const same = await hv(() => hv.pixels(32, 32, "srgb", 16));
  const worst = same.reduce((m, v, i) => Math.max(m, Math.abs(v - asShot[i])), 0);
  assert.ok(worst <= 1, `custom at the as-shot pair ${JSON.stringify(pair)} differs by ${worst} / 65535`);
  const at = (px) => px.slice((16 * 32 + 16) * 3, (16 * 32 + 16) * 3 + 3);
  for (const [dt, dn, up, down] of [[1500, 0, 0, 2], [-1500, 0, 2, 0], [0, 40, 1, 0]]) {
    await hv((wb) => hv.prepare({ base: "linear", wb }), { mode: "custom", temp: pair.temp + dt, tint: pair.tint + dn });
    const p = at(await hv(() => hv.pixels(32, 32, "srgb", 16)));
    const q = at(asShot);
    assert.ok(p[up] / p[down] > (q[up] / q[down]) * 1.05, `temp ${dt}, tint ${dn}: ${q} -> ${p}`);
  }
});

// ---- a layer's detail and skin adjustments ------------------------------------------------

/** A frame from a function of the pixel (linear RGB). */
const frameOf = (w, h, f) => {
  const px = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.push(...f(x, y));
  return { w, h, px };
};
/** Deterministic noise in -1..1. */
function noiseGen(seed) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 31 - 1;
  };
}
const TOP = { type: "linear", a: { x: 0.5, y: 0.45 }, b: { x: 0.5, y: 0.5 } };
const at3 = (px, w, x, y) => px.slice((y * w + x) * 3, (y * w + x) * 3 + 3).map((v) => v / 255);
const lumaOf = (c) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
/** Spread of a value over the rows [y0, y1) and columns [4, w - 4). */
function spread(px, w, y0, y1, f) {
  const vs = [];
  for (let y = y0; y < y1; y++) for (let x = 4; x < w - 4; x++) vs.push(f(at3(px, w, x, y)));
  const m = vs.reduce((a, b) => a + b, 0) / vs.length;
  return Math.sqrt(vs.reduce((a, b) => a + (b - m) ** 2, 0) / vs.length);
}

test("a layer's sharpening, noise reduction and moiré act inside its mask only", async (hv) => {
  // Vertical edges every 8 pixels: sharpening overshoots at each, in the layer's top half only.
  const edges = frameOf(64, 48, (x) => (Math.floor(x / 8) % 2 ? [0.4, 0.4, 0.4] : [0.1, 0.1, 0.1]));
  await hv(([s, p]) => hv.load(s, p), [edges, RASTER]);
  const plain = await hv(() => hv.pixels(64, 48, "srgb", 8));
  const range = (px, y) => {
    const row = Array.from({ length: 48 }, (_, x) => at3(px, 64, x + 8, y)[1]);
    return Math.max(...row) - Math.min(...row);
  };
  const sharpened = { ...RASTER, layers: [layer(TOP, { adj: { exposure: 0, sharpen: 150 } })] };
  await hv((p) => hv.prepare(p), sharpened);
  const sharp = await hv(() => hv.pixels(64, 48, "srgb", 8));
  assert.ok(range(sharp, 8) > range(plain, 8) + 0.05, `sharpened top: ${range(plain, 8)} -> ${range(sharp, 8)}`);
  assert.ok(Math.abs(range(sharp, 40) - range(plain, 40)) < 0.01, `bottom untouched: ${range(plain, 40)} -> ${range(sharp, 40)}`);
  // The viewer at 1:1 draws what the export has.
  await hv(() => hv.drawWith(1, 0, 0, {}));
  for (const x of [15, 16, 24]) {
    const drawn = await hv(([x]) => hv.readPixel(x, 8), [x]);
    const want = at3(sharp, 64, x, 8).map((v) => v * 255);
    assert.ok(drawn.every((v, i) => Math.abs(v - want[i]) <= 2), `viewer ${drawn} vs export ${want} at ${x}`);
  }
  // A layer's negative sharpening takes back the global amount inside it.
  await hv((p) => hv.prepare(p), { ...RASTER, sharpen: { amount: 100, radius: 1, threshold: 0, halo: 50 }, layers: [layer(TOP, { adj: { exposure: 0, sharpen: -100 } })] });
  const undone = await hv(() => hv.pixels(64, 48, "srgb", 8));
  assert.ok(Math.abs(range(undone, 8) - range(plain, 8)) < 0.01 && range(undone, 40) > range(plain, 40) + 0.05, `-100 in the top: top ${range(undone, 8)}, bottom ${range(undone, 40)}, plain ${range(plain, 8)}`);

  // Grey noise: the layer's noise reduction smooths its half.
  const rnd = noiseGen(7);
  const noisy = frameOf(64, 48, () => {
    const v = 0.18 * (1 + 0.25 * rnd());
    return [v, v, v];
  });
  await hv(([s, p]) => hv.load(s, p), [noisy, RASTER]);
  const n0 = await hv(() => hv.pixels(64, 48, "srgb", 8));
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer(TOP, { adj: { exposure: 0, noise: 100 } })] });
  const n1 = await hv(() => hv.pixels(64, 48, "srgb", 8));
  const [t0, t1, b0, b1] = [spread(n0, 64, 2, 18, lumaOf), spread(n1, 64, 2, 18, lumaOf), spread(n0, 64, 30, 46, lumaOf), spread(n1, 64, 30, 46, lumaOf)];
  assert.ok(t1 < t0 * 0.6 && Math.abs(b1 - b0) < b0 * 0.05, `noise: top ${t0} -> ${t1}, bottom ${b0} -> ${b1}`);

  // False colour in fine grey detail: the layer's moiré reduction takes it out of its half.
  // Magenta and green of about one luminance, alternating pixel by pixel.
  const fringe = frameOf(64, 48, (x, y) => ((x + y) % 2 ? [0.25, 0.15, 0.25] : [0.1, 0.2, 0.1]));
  await hv(([s, p]) => hv.load(s, p), [fringe, RASTER]);
  const m0 = await hv(() => hv.pixels(64, 48, "srgb", 8));
  await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer(TOP, { adj: { exposure: 0, moire: 100 } })] });
  const m1 = await hv(() => hv.pixels(64, 48, "srgb", 8));
  const red = (c) => c[0] - c[1];
  const [u0, u1, d0, d1] = [spread(m0, 64, 2, 18, red), spread(m1, 64, 2, 18, red), spread(m0, 64, 30, 46, red), spread(m1, 64, 30, 46, red)];
  assert.ok(u1 < u0 * 0.6 && Math.abs(d1 - d0) < d0 * 0.05, `moiré: top ${u0} -> ${u1}, bottom ${d0} -> ${d1}`);
});

test("a layer's skin uniformity evens a blotch on skin towards its surroundings, and leaves features and other colours", async (hv) => {
  // A slightly darker, more saturated blotch of 4 x 4 pixels on a skin tone; a dark feature
  // (two stops down, an eye's or a brow's) on it; the blotch on blue.
  const blotched = (base, spot) => frameOf(64, 48, (x, y) => (Math.abs(x - 31.5) < 2 && Math.abs(y - 23.5) < 2 ? spot : base));
  const skinRec = { ...RASTER, skin: { hue: 25, range: 40, uniHue: 0, uniSat: 0, uniLum: 0, dHue: 0, dSat: 0, dLum: 0 } };
  const gap = (px) => {
    const a = at3(px, 64, 32, 24);
    const b = at3(px, 64, 10, 10);
    const sat = (c) => (Math.max(...c) - Math.min(...c)) / Math.max(...c);
    return { lum: Math.abs(Math.log2(lumaOf(a.map(dec)) / lumaOf(b.map(dec)))), sat: Math.abs(sat(a) - sat(b)) };
  };
  const cases = [
    { name: "a blotch on skin", base: [0.45, 0.25, 0.17], spot: [0.38, 0.19, 0.115], evens: true },
    { name: "a dark feature on skin", base: [0.45, 0.25, 0.17], spot: [0.11, 0.06, 0.04], evens: false },
    { name: "a blotch on blue", base: [0.1, 0.15, 0.45], spot: [0.08, 0.11, 0.4], evens: false },
  ];
  for (const c of cases) {
    await hv(([s, p]) => hv.load(s, p), [blotched(c.base, c.spot), skinRec]);
    const before = gap(await hv(() => hv.pixels(64, 48, "srgb", 8)));
    await hv((p) => hv.prepare(p), { ...skinRec, layers: [layer({}, { adj: { exposure: 0, skinUni: { hue: 100, sat: 100, lum: 100 } } })] });
    const after = gap(await hv(() => hv.pixels(64, 48, "srgb", 8)));
    if (c.evens) assert.ok(after.lum < before.lum * 0.5 && after.sat < before.sat * 0.7, `${c.name}: ${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
    else assert.ok(Math.abs(after.lum - before.lum) < 0.02 && Math.abs(after.sat - before.sat) < 0.02, `${c.name}: ${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
  }
});

test("refined masks snap to the photo's own edges near them and leave them elsewhere, brush and AI alike", async (hv) => {
  // Dark on the left, light on the right of x = 256; a soft mask ramps over that edge from 232 to 280.
  const w = 512;
  const h = 16;
  const photo = frameOf(w, h, (x) => (x < 256 ? [0.03, 0.03, 0.03] : [0.2, 0.2, 0.2]));
  await hv(([s, p]) => hv.load(s, p), [photo, RASTER]);
  const plain = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, h]);
  const bytes = [w & 255, w >> 8, 0, 0, 1, 0, 0, 0];
  for (let x = 0; x < w; x++) bytes.push(Math.round(255 * Math.min(1, Math.max(0, (x + 0.5 - 232) / 48))));
  await hv((m) => hv.useMasks(m), { ramp: bytes });
  const ramp = { type: "linear", a: { x: 280 / w, y: 0.5 }, b: { x: 232 / w, y: 0.5 } };
  const maskAlong = async (mask) => {
    await hv((p) => hv.prepare(p), { ...RASTER, layers: [layer(mask)] });
    const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, h]);
    const y = h / 2;
    return (x) => dec(px[(y * w + x) * 3 + 1] / 65535) / dec(plain[(y * w + x) * 3 + 1] / 65535) - 1;
  };
  const ai = (refine) => ({ type: "brush", ai: { kind: "subject", id: "ramp", refine } });
  const cases = [
    { name: "brush refineEdges", soft: ramp, refined: { ...ramp, refineEdges: true }, far: 24 },
    { name: "AI refine", soft: ai(false), refined: ai(true), far: 12 },
  ];
  for (const c of cases) {
    const soft = await maskAlong(c.soft);
    const sharp = await maskAlong(c.refined);
    // The step between the two pixels beside the edge.
    const jump = (m) => m(256) - m(255);
    assert.ok(jump(sharp) > 2 * jump(soft), `${c.name}: the step across the edge ${jump(soft).toFixed(3)} -> ${jump(sharp).toFixed(3)}`);
    for (const x of [256 - c.far, 256 + c.far]) assert.ok(Math.abs(sharp(x) - soft(x)) < 0.03, `${c.name}: away from the edge at ${x}: ${soft(x).toFixed(3)} -> ${sharp(x).toFixed(3)}`);
  }
});

await runCases(cases);
