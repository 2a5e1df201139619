// The portrait operators in headless Chromium (WebGL2 through SwiftShader), on a generated
// face-like picture with hand-made masks of its people: each operator changes the pixels of
// its own masks and nothing else, and without a skin map it changes nothing.
// Run: node e2e/render-portrait.mjs. Exits non-zero when a case fails.

import assert from "node:assert/strict";
import { runCases } from "./render/driver.mjs";

const W = 96;
const H = 72;
const RASTER = { sharpen: { amount: 0, radius: 1, threshold: 0, halo: 50 }, noise: { luma: 0, color: 0, detail: 50 } };

const ellipse = (cx, cy, rx, ry) => (x, y) => (((x + 0.5) / W - cx) / rx) ** 2 + (((y + 0.5) / H - cy) / ry) ** 2 <= 1;
const any = (...fs) => (x, y) => fs.some((f) => f(x, y));
const not = (f) => (x, y) => !f(x, y);
const both = (a, b) => (x, y) => a(x, y) && b(x, y);

// The sitter: a face in a person on a backdrop; hair above the face; eyes, brows, lips, teeth,
// cheeks and a fold line inside the face.
const person = ellipse(0.5, 0.6, 0.3, 0.5);
const face = ellipse(0.5, 0.45, 0.16, 0.22);
const hair = both(ellipse(0.5, 0.27, 0.22, 0.14), not(face));
const eyes = any(ellipse(0.43, 0.4, 0.035, 0.02), ellipse(0.57, 0.4, 0.035, 0.02));
const irises = any(ellipse(0.43, 0.4, 0.012, 0.018), ellipse(0.57, 0.4, 0.012, 0.018));
const brows = any(ellipse(0.43, 0.34, 0.04, 0.01), ellipse(0.57, 0.34, 0.04, 0.01));
const lips = ellipse(0.5, 0.57, 0.06, 0.025);
const teeth = ellipse(0.5, 0.57, 0.035, 0.008);
const cheeks = any(ellipse(0.4, 0.49, 0.035, 0.035), ellipse(0.6, 0.49, 0.035, 0.035));
const folds = any(ellipse(0.45, 0.53, 0.006, 0.03), ellipse(0.55, 0.53, 0.006, 0.03));
const skin = both(face, not(any(eyes, brows, lips)));

const MASKS = { skin, hair, person, eyes, lips, teeth, brows, folds, cheeks };

/** The sitter, or `tiles` sitters side by side (each in a W x H tile of their own). */
function picture(tiles = 1) {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff) - 0.5;
  const px = [];
  for (let y = 0; y < H; y++) {
    for (let xx = 0; xx < W * tiles; xx++) {
      const x = xx % W;
      let c = [0.12, 0.2, 0.1];
      if (person(x, y)) c = [0.1, 0.1, 0.25];
      if (hair(x, y)) c = [0.06, 0.04, 0.03];
      if (face(x, y)) c = [0.45, 0.3, 0.22];
      if (cheeks(x, y)) c = [0.5, 0.28, 0.22];
      if (folds(x, y)) c = [0.3, 0.2, 0.15];
      if (brows(x, y)) c = [0.08, 0.06, 0.05];
      if (eyes(x, y)) c = irises(x, y) ? [0.08, 0.12, 0.2] : [0.7, 0.68, 0.66];
      if (lips(x, y)) c = teeth(x, y) ? [0.65, 0.58, 0.4] : [0.4, 0.1, 0.1];
      const n = 1 + 0.25 * rnd();
      px.push(...c.map((v) => v * n));
    }
  }
  return { w: W * tiles, h: H, px };
}

const bitmap = (f, tiles = 1) => ({ w: W * tiles, h: H, data: Array.from({ length: W * tiles * H }, (_, i) => (f(i % (W * tiles) % W, Math.floor(i / (W * tiles))) ? 255 : 0)) });
const maps = (tiles = 1) => Object.fromEntries(Object.entries(MASKS).map(([k, f]) => [k, bitmap(f, tiles)]));

/** Grows a region by r pixels (the operators read their masks through a few texels of filtering). */
const grown = (f, r) => (x, y) => {
  for (let dy = -r; dy <= r; dy++) for (let dx = -r; dx <= r; dx++) if (f(x + dx, y + dy)) return true;
  return false;
};

async function render(hv, patch, w = W) {
  await hv((p) => hv.prepare(p), { ...RASTER, ...patch });
  const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [w, H]);
  return (x, y) => [0, 1, 2].map((k) => px[(y * w + x) * 3 + k] / 65535);
}

/** The largest channel difference inside and outside a region (over the first w columns). */
function compare(a, b, region, w = W) {
  let inside = 0;
  let outside = 0;
  let where = null;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < w; x++) {
      const d = Math.max(...a(x, y).map((v, k) => Math.abs(v - b(x, y)[k])));
      if (region(x, y)) inside = Math.max(inside, d);
      else if (d > outside) {
        outside = d;
        where = [x, y];
      }
    }
  }
  return { inside, outside, where };
}

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

const OPS = [
  { name: "skin smoothing, texture and sharpness", patch: { skinRetouch: { smooth: 80, sharp: 30, blemish: 50 } }, region: skin },
  { name: "skin colour moves", patch: { skinRetouch: { even: 60, redness: 80, shine: 50, glow: 40, bright: 30, warm: 20, skinSat: -30 } }, region: skin },
  { name: "skin dodge and burn", patch: { skinRetouch: { volume: 80, contour: 60, nasolabial: 70, eyeBags: 60, eyeLift: 60 } }, region: skin },
  { name: "eyes and brows", patch: { faceFix: { sclera: 80, iris: 60, catch: 50, redEye: 40, brow: 60, irisTint: 50, irisHue: 40 }, skinRetouch: { eyes: 50 } }, region: any(eyes, brows) },
  { name: "eye make-up around the eye", patch: { faceFix: { liner: 70, lash: 60, shadow: 50 } }, region: grown(eyes, 8) },
  { name: "teeth and lips", patch: { skinRetouch: { teeth: 80, teethCool: 80, lips: 40, lipSmooth: 50 }, faceFix: { lipSat: 30, lipLight: 20, lipGloss: 40, lipTint: 50, lipHue: 20 } }, region: lips },
  { name: "blush and highlight on the cheeks", patch: { faceFix: { blush: 80, highlight: 60 } }, region: cheeks },
  { name: "hair", patch: { hair: { shine: 60, bright: 40, sat: -40, warm: 30, hue: 20, grey: 50 } }, region: hair },
  { name: "backdrop", patch: { backdrop: { clean: 60, uniform: 50, blur: 80, bright: -30, sat: -40 } }, region: not(person) },
];

for (const op of OPS) {
  test(`${op.name} change only their masks`, async (hv) => {
    await hv(([s, p]) => hv.load(s, p), [picture(), RASTER]);
    await hv((m) => hv.usePortrait(m), maps());
    const base = await render(hv, {});
    const done = await render(hv, op.patch);
    const r = compare(base, done, grown(op.region, 1));
    assert.ok(r.inside > 0.01, `nothing changed inside: ${r.inside.toFixed(4)}`);
    assert.ok(r.outside < 0.002, `changed outside by ${r.outside.toFixed(4)} at ${r.where}`);
  });
}

test("without a skin map the portrait values change nothing", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [picture(), RASTER]);
  await hv(() => hv.usePortrait(null));
  const base = await render(hv, {});
  const all = Object.assign({}, ...OPS.map((o) => o.patch));
  const done = await render(hv, { skinRetouch: { ...OPS[0].patch.skinRetouch, ...OPS[1].patch.skinRetouch }, faceFix: OPS[3].patch.faceFix, hair: all.hair, backdrop: all.backdrop });
  const r = compare(base, done, () => false);
  assert.ok(r.outside < 0.002, `changed by ${r.outside.toFixed(4)} at ${r.where}`);
});

test("the backdrop blur grows with the distance from the person", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [picture(), RASTER]);
  await hv((m) => hv.usePortrait(m), maps());
  const base = await render(hv, {});
  const done = await render(hv, { backdrop: { blur: 100 } });
  // The backdrop's noise left after the blur (pixel-to-pixel steps down a column, over the
  // same before), in a column next to the person and in one at the frame's edge.
  const kept = (x0) => {
    let after = 0;
    let before = 0;
    for (let y = 20; y < 52; y++) for (let x = x0; x < x0 + 3; x++) if (!person(x, y) && !person(x, y + 1)) {
      after += Math.abs(done(x, y + 1)[1] - done(x, y)[1]);
      before += Math.abs(base(x, y + 1)[1] - base(x, y)[1]);
    }
    return after / before;
  };
  const near = 1 - kept(Math.floor(0.2 * W) - 4);
  const far = 1 - kept(0);
  assert.ok(far > near * 1.2, `noise removed next to the person ${near.toFixed(3)}, at the edge ${far.toFixed(3)}`);
});

// A close-up of a smile: a row of teeth with soft dark gaps every eight columns, in the lips.
const bigLips = ellipse(0.5, 0.5, 0.3, 0.16);
const bigTeeth = ellipse(0.5, 0.5, 0.22, 0.09);
function smile() {
  const px = [];
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const gap = (0.5 + 0.5 * Math.cos((2 * Math.PI * (x + 0.5)) / 8)) ** 4;
      const c = bigTeeth(x, y) ? [0.65, 0.58, 0.4].map((v) => v * (1 - 0.45 * gap)) : bigLips(x, y) ? [0.4, 0.1, 0.1] : [0.45, 0.3, 0.22];
      px.push(...c);
    }
  }
  return { w: W, h: H, px };
}

test("teeth alignment evens the row of teeth and changes nothing outside it", async (hv) => {
  await hv(([s, p]) => hv.load(s, p), [smile(), RASTER]);
  await hv((m) => hv.usePortrait(m), { teeth: bitmap(bigTeeth), lips: bitmap(both(bigLips, not(bigTeeth))), skin: bitmap(not(bigLips)) });
  const spread = (px) => {
    const ys = [];
    for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) if (!grown(not(bigTeeth), 1)(x, y)) ys.push(px(x, y)[1]);
    return Math.max(...ys) - Math.min(...ys);
  };
  const base = await render(hv, {});
  const done = await render(hv, { skinRetouch: { teethAlign: 100 } });
  const r = compare(base, done, grown(bigTeeth, 1));
  assert.ok(r.outside < 0.002, `changed outside the teeth by ${r.outside.toFixed(4)} at ${r.where}`);
  assert.ok(spread(done) < spread(base) * 0.85, `spread of the teeth's green ${spread(base).toFixed(3)} -> ${spread(done).toFixed(3)}`);
});

// Three sitters side by side: the first switched off, the second with own skin and hair values,
// the third on the common values. Each tile must look as if the photo held that person alone.
test("each person draws their own values, off draws none", async (hv) => {
  const faces = [0, 1, 2].map((i) => ({ x: (i + 0.5) / 3, y: 0.45, size: 0.32 / 3 }));
  const people = { faces, aspect: (3 * W) / H };
  const common = { skinRetouch: { smooth: 80, bright: 40, redness: 60 }, faceFix: { sclera: 80, blush: 70 }, hair: { bright: 50, sat: -40 } };
  const own = { skinRetouch: { bright: -60, even: 50 }, hair: { hue: 60 } };
  const entries = [
    { id: "a", at: { x: faces[0].x + 0.01, y: 0.46 }, size: faces[0].size, off: true },
    { id: "b", at: { x: faces[1].x, y: 0.44 }, size: faces[1].size, ...own },
  ];
  await hv(([s, p]) => hv.load(s, p), [picture(3), RASTER]);
  await hv(([m, p]) => hv.usePortrait(m, p), [maps(3), people]);
  const w = 3 * W;
  const base = await render(hv, {}, w);
  const done = await render(hv, { ...common, people: entries }, w);
  const asCommon = await render(hv, common, w);
  const asOwn = await render(hv, { ...common, ...own }, w);
  const tile = (i) => (x) => Math.floor(x / W) === i;
  const off = compare(base, done, (x) => !tile(0)(x), w);
  assert.ok(off.outside < 0.002, `the person switched off changed by ${off.outside.toFixed(4)} at ${off.where}`);
  for (const [i, like, what] of [[1, asOwn, "own"], [2, asCommon, "common"]]) {
    const r = compare(like, done, (x) => !tile(i)(x), w);
    assert.ok(r.outside < 0.002, `person ${i + 1} is off their ${what} values by ${r.outside.toFixed(4)} at ${r.where}`);
    const moved = compare(base, done, tile(i), w);
    assert.ok(moved.inside > 0.01, `person ${i + 1} unchanged`);
  }
  // Without the faces every person draws the common values.
  await hv((m) => hv.usePortrait(m), maps(3));
  const all = await render(hv, { ...common, people: entries }, w);
  const r = compare(asCommon, all, () => false, w);
  assert.ok(r.outside < 0.002, `without faces, off the common values by ${r.outside.toFixed(4)} at ${r.where}`);
});

await runCases(cases);
