// Camera profiles and looks in headless Chromium (WebGL2 through SwiftShader): a DNG profile
// against a CPU reference of the DNG profile maths written here, the camera-matrix fallback,
// the profile tone curve, camera look tables and the camera-JPEG match.
// Run: node e2e/render-profiles.mjs. Exits non-zero when a case fails.

import assert from "node:assert/strict";
import { runCases } from "./render/driver.mjs";

const apply = (m, v) => [0, 1, 2].map((i) => m[i * 3] * v[0] + m[i * 3 + 1] * v[1] + m[i * 3 + 2] * v[2]);
const enc = (v) => (v <= 0.0031308 ? 12.92 * v : 1.055 * Math.pow(v, 1 / 2.4) - 0.055);
const dec = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
const clip = (v) => Math.min(1, Math.max(0, v));
// ProPhoto RGB <-> XYZ (D50), and XYZ (D50) -> linear sRGB (Bradford-adapted), standard tables.
const PROPHOTO_TO_XYZ = [0.7976749, 0.1351917, 0.0313534, 0.2880402, 0.7118741, 0.0000857, 0, 0, 0.82521];
const XYZD50_TO_SRGB = [3.1338561, -1.6168667, -0.4906146, -0.9787684, 1.9161415, 0.033454, 0.0719453, -0.2289914, 1.4052427];
function inv3(m) {
  const [a, b, c, d, e, f, g, h, i] = m;
  const A = e * i - f * h;
  const B = -(d * i - f * g);
  const C = d * h - e * g;
  const det = a * A + b * B + c * C;
  return [A, -(b * i - c * h), b * f - c * e, B, a * i - c * g, -(a * f - c * d), C, -(a * h - b * g), a * e - b * d].map((v) => v / det);
}
const XYZ_TO_PROPHOTO = inv3(PROPHOTO_TO_XYZ);

/** A DNG hue/sat/value table lookup (trilinear, hue wrapping) and its application, on linear ProPhoto. */
function hsvMap(p, dims, table, srgbV) {
  const [H, S, V] = dims;
  const v = Math.max(...p);
  if (v <= 0) return p;
  const mn = Math.min(...p);
  const s = (v - mn) / v;
  let h = 0;
  if (v > mn) {
    const d = v - mn;
    h = v === p[0] ? (p[1] - p[2]) / d : v === p[1] ? 2 + (p[2] - p[0]) / d : 4 + (p[0] - p[1]) / d;
    if (h < 0) h += 6;
  }
  const vv = srgbV ? enc(clip(v)) : clip(v);
  const hi = (h / 6) * H;
  const si = s * (S - 1);
  const vi = vv * (V - 1);
  const entry = (a, b, c) => table.slice(((c * H + (a % H)) * S + b) * 3, ((c * H + (a % H)) * S + b) * 3 + 3);
  const h0 = Math.floor(hi);
  const s0 = Math.min(S - 1, Math.floor(si));
  const v0 = Math.min(V - 1, Math.floor(vi));
  const s1 = Math.min(S - 1, s0 + 1);
  const v1 = Math.min(V - 1, v0 + 1);
  const [fh, fs, fv] = [hi - h0, si - s0, vi - v0];
  const m = [0, 0, 0];
  for (const [a, wa] of [[h0, 1 - fh], [h0 + 1, fh]])
    for (const [b, wb] of [[s0, 1 - fs], [s1, fs]])
      for (const [c, wc] of [[v0, 1 - fv], [v1, fv]]) {
        const e = entry(a, b, c);
        for (let k = 0; k < 3; k++) m[k] += e[k] * wa * wb * wc;
      }
  const h2 = (((h + m[0] / 60) % 6) + 6) % 6;
  const s2 = clip(s * m[1]);
  const v2 = v * m[2];
  const k = Math.floor(h2);
  const f = h2 - k;
  const A = v2 * (1 - s2);
  const B = v2 * (1 - s2 * f);
  const E = v2 * (1 - s2 * (1 - f));
  return [[v2, E, A], [B, v2, A], [A, v2, E], [A, B, v2], [E, A, v2], [v2, A, B]][k];
}

const CCT = { 17: 2856, 21: 6504 };
/** The profile maths of the DNG format on white-balanced camera RGB, to display sRGB 0..1. */
function reference(cam, p, temp) {
  const w = clip((1 / temp - 1 / CCT[p.illum2]) / (1 / CCT[p.illum1] - 1 / CCT[p.illum2]));
  const fm = p.fm1.map((v, i) => v * w + p.fm2[i] * (1 - w));
  const mid = fm[3] + fm[4] + fm[5];
  let pp = apply(XYZ_TO_PROPHOTO, apply(fm.map((v) => v / mid), cam));
  pp = hsvMap(pp, p.hsmDims, p.hsm1.map((v, i) => v * w + p.hsm2[i] * (1 - w)), p.hsmSrgb);
  pp = pp.map((v) => v * 2 ** p.baselineOffset);
  pp = hsvMap(pp, p.lookDims, p.look, p.lookSrgb);
  return apply(XYZD50_TO_SRGB, apply(PROPHOTO_TO_XYZ, pp)).map((v) => enc(clip(v)));
}

/** A hue/sat map of H x S x V entries from a function of (hue degrees, sat, value). */
function table(H, S, V, fn) {
  const out = [];
  for (let v = 0; v < V; v++) for (let h = 0; h < H; h++) for (let s = 0; s < S; s++) out.push(...fn((h * 360) / H, s / Math.max(1, S - 1), v / Math.max(1, V - 1)));
  return out;
}

const PROFILE = {
  name: "Test camera profile",
  camera: "Test Cam",
  illum1: 17,
  illum2: 21,
  cm1: [],
  cm2: [],
  // Two forward matrices (rows sum near the D50 white), one per illuminant.
  fm1: [0.62, 0.22, 0.12, 0.26, 0.72, 0.02, 0.02, 0.1, 0.7],
  fm2: [0.7, 0.15, 0.11, 0.3, 0.66, 0.04, 0.01, 0.04, 0.77],
  hsmDims: [6, 3, 1],
  hsm1: table(6, 3, 1, (h, s) => [10 * Math.sin((h * Math.PI) / 180), 1 + 0.2 * s, 1]),
  hsm2: table(6, 3, 1, (h) => [-6 * Math.cos((h * Math.PI) / 180), 0.9, 1.02]),
  hsmSrgb: false,
  lookDims: [4, 2, 3],
  look: table(4, 2, 3, (h, s, v) => [8 * Math.cos((h * Math.PI) / 90), 1.1 - 0.1 * v, 0.95 + 0.1 * s]),
  lookSrgb: true,
  tone: [],
  baselineOffset: 0.35,
};

/** Raw patches: hues round the wheel at two saturations and two levels, 8 x 8 pixels each. */
function ramp() {
  const cols = [];
  for (const lvl of [0.12, 0.35])
    for (const sat of [0.35, 0.8])
      for (let h = 0; h < 360; h += 30) {
        const k = (n) => (n + h / 60) % 6;
        const f = (n) => lvl * (1 - sat * Math.max(0, Math.min(k(n), 4 - k(n), 1)));
        cols.push([f(5), f(3), f(1)]);
      }
  const w = 12 * 8;
  const h = 4 * 8;
  const px = [];
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px.push(...cols[Math.floor(y / 8) * 12 + Math.floor(x / 8)]);
  return { frame: { w, h, px, kind: "raw", camMul: [1, 1, 1, 1] }, cols };
}
// Raw defaults that leave the colour alone: linear base, no sharpening or noise reduction.
const NEUTRAL = { base: "linear", sharpen: { amount: 0, radius: 1, threshold: 0, halo: 50 }, noise: { luma: 0, color: 0, detail: 50 }, lens: { enabled: false, distortion: 100, tca: true, falloff: 0, autoScale: true } };

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

test("a DNG profile agrees with the CPU reference of its maths within 0.5 CIEDE2000", async (hv) => {
  const { frame, cols } = ramp();
  await hv(([s, p]) => hv.load(s, p), [frame, NEUTRAL]);
  await hv(([id, rec]) => hv.registerProfile(id, rec), ["/profiles/test.dcp", PROFILE]);
  const { temp } = await hv(() => hv.asShotPair());
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "/profiles/test.dcp" });
  const px = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [frame.w, frame.h]);
  const pairs = cols.map((c, i) => {
    const o = ((Math.floor(i / 12) * 8 + 4) * frame.w + (i % 12) * 8 + 4) * 3;
    return [[px[o], px[o + 1], px[o + 2]].map((v) => v / 65535), reference(c, PROFILE, temp)];
  });
  const des = await hv((p) => hv.deltaE(p), pairs);
  const worst = Math.max(...des);
  const sum = des.reduce((a, b) => a + b, 0);
  console.log(`     DNG profile vs the CPU reference: mean CIEDE2000 ${(sum / cols.length).toFixed(3)}, largest ${worst.toFixed(3)} (${cols.length} patches, ${temp} K)`);
  assert.ok(worst < 0.5, `largest CIEDE2000 ${worst}`);
});

test("a profile with colour matrices only falls back to the camera matrix exactly", async (hv) => {
  const { frame } = ramp();
  const rgbCam = [[1.6, -0.45, -0.15], [-0.2, 1.45, -0.25], [0.02, -0.5, 1.48]];
  await hv(([s, p]) => hv.load(s, p), [{ ...frame, rgbCam, camMul: [1.9, 1, 1.4, 1] }, NEUTRAL]);
  const plain = await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [frame.w, frame.h]);
  await hv(([id, rec]) => hv.registerProfile(id, rec), ["/profiles/cm.dcp", { ...PROFILE, fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], lookDims: [], look: [], baselineOffset: 0, cm1: [1, 0, 0, 0, 1, 0, 0, 0, 1] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "/profiles/cm.dcp" });
  assert.deepEqual(await hv(([w, h]) => hv.pixels(w, h, "srgb", 16), [frame.w, frame.h]), plain);
});

test("a hue map turns hues the way its shifts say, and the tone curve is the base for base profile", async (hv) => {
  const red = [0.3, 0.04, 0.04];
  const frame = { w: 16, h: 16, px: Array.from({ length: 256 }, () => red).flat(), kind: "raw", camMul: [1, 1, 1, 1] };
  const hueOf = ([r, g, b]) => {
    const mx = Math.max(r, g, b);
    const d = mx - Math.min(r, g, b);
    const h = mx === r ? (g - b) / d : mx === g ? 2 + (b - r) / d : 4 + (r - g) / d;
    return ((h * 60) % 360 + 360) % 360;
  };
  await hv(([s, p]) => hv.load(s, p), [frame, NEUTRAL]);
  const before = hueOf(await hv(() => hv.pick(0.5, 0.5)));
  const shift = (deg) => ({ ...PROFILE, fm1: [], fm2: [], lookDims: [], look: [], baselineOffset: 0, hsmDims: [6, 2, 1], hsm1: table(6, 2, 1, () => [deg, 1, 1]), hsm2: [] });
  for (const [id, deg] of [["/p/up.dcp", 30], ["/p/down.dcp", -20]]) {
    await hv(([id, rec]) => hv.registerProfile(id, rec), [id, shift(deg)]);
    await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: id });
    const after = hueOf(await hv(() => hv.pick(0.5, 0.5)));
    const moved = ((after - before + 540) % 360) - 180;
    assert.ok(Math.sign(moved) === Math.sign(deg) && Math.abs(moved) > Math.abs(deg) * 0.4, `shift ${deg}: hue ${before.toFixed(1)} -> ${after.toFixed(1)}`);
  }
  // Tone curve: linear 0.1 -> 0.2; base "profile" applies it, another base does not.
  const grey = { w: 16, h: 16, px: Array.from({ length: 256 }, () => [0.1, 0.1, 0.1]).flat(), kind: "raw", camMul: [1, 1, 1, 1] };
  await hv(([s, p]) => hv.load(s, p), [grey, NEUTRAL]);
  await hv(([id, rec]) => hv.registerProfile(id, rec), ["/p/tone.dcp", { ...shift(0), hsmDims: [], hsm1: [], tone: [0, 0, 0.1, 0.2, 1, 1] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, base: "profile", profile: "/p/tone.dcp" });
  const toned = dec((await hv(() => hv.pick(0.5, 0.5)))[1]);
  assert.ok(Math.abs(toned - 0.2) < 0.006, `tone curve: ${toned}`);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "/p/tone.dcp" });
  const linear = dec((await hv(() => hv.pick(0.5, 0.5)))[1]);
  assert.ok(Math.abs(linear - 0.1) < 0.004, `base linear keeps the profile's curve out: ${linear}`);
});

test("a camera look applies its exposure offset and display table; the JPEG match its matrix", async (hv) => {
  const grey = { w: 16, h: 16, px: Array.from({ length: 256 }, () => [0.2, 0.1, 0.05]).flat(), kind: "raw", camMul: [1, 1, 1, 1] };
  await hv(([s, p]) => hv.load(s, p), [grey, NEUTRAL]);
  const plain = await hv(() => hv.pick(0.5, 0.5));
  // A 2^3 table that swaps red and blue: entries red slowest, blue fastest, u16 little-endian.
  const n = 2;
  const bytes = [];
  for (let r = 0; r < n; r++) for (let g = 0; g < n; g++) for (let b = 0; b < n; b++) for (const v of [b, g, r]) bytes.push((v * 65535) & 255, (v * 65535) >> 8);
  const dispLut = Buffer.from(bytes).toString("base64");
  const rec = { name: "look", camera: "Test Cam", illum1: 0, illum2: 0, cm1: [], cm2: [], fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], hsmSrgb: false, lookDims: [], look: [], lookSrgb: false, tone: [], baselineOffset: 0, lutBase: { ev: -1, isoEv: [] }, dispLut, dispLutN: n };
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Test Cam", rec]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, base: "profile", profile: "hvc1:Test Cam" });
  const looked = await hv(() => hv.pick(0.5, 0.5));
  const want = [plain[2], plain[1], plain[0]].map((v) => enc(dec(v) / 2));
  assert.ok(looked.every((v, i) => Math.abs(v - want[i]) < 0.03), `look: ${plain} -> ${looked}, expected about ${want}`);
  // The camera-JPEG match: a matrix that lifts red and lowers blue, with the identity curve.
  const c = Array.from({ length: 17 }, (_, i) => i / 16);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, jpegMatch: { m: [1.3, 0, 0, 0, 1, 0, 0, 0, 0.7], c } });
  const matched = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(matched[0] > plain[0] + 0.02 && matched[2] < plain[2] - 0.01, `JPEG match: ${plain} -> ${matched}`);
});

const REC2020_TO_SRGB = [1.660491, -0.5876411, -0.0728499, -0.1245505, 1.1328999, -0.0083494, -0.0181508, -0.1005789, 1.1187297];
const SRGB_TO_REC2020 = inv3(REC2020_TO_SRGB);

test("a learned look's channel gains, its second table by temperature, its tint table and its warm gain", async (hv) => {
  // Camera RGB straight through (identity rgbCam is sRGB -> the working space).
  const cam = [0.5, 0.3, 0.18];
  const frame = { w: 16, h: 16, px: Array.from({ length: 256 }, () => cam).flat(), kind: "raw", camMul: [1, 1, 1, 1] };
  await hv(([s, p]) => hv.load(s, p), [frame, NEUTRAL]);
  const n = 2;
  const bytes = (swap) => {
    const out = [];
    for (let r = 0; r < n; r++) for (let g = 0; g < n; g++) for (let b = 0; b < n; b++) for (const v of swap ? [b, g, r] : [r, g, b]) out.push((v * 65535) & 255, (v * 65535) >> 8);
    return Buffer.from(out).toString("base64");
  };
  const look = { name: "look", camera: "Test Cam", illum1: 0, illum2: 0, cm1: [], cm2: [], fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], hsmSrgb: false, lookDims: [], look: [], lookSrgb: false, tone: [], baselineOffset: 0, lutBase: { ev: 0, isoEv: [] }, dispLut: bytes(false), dispLutN: n };
  const want = (c) => apply(REC2020_TO_SRGB, apply(SRGB_TO_REC2020, c)).map((v) => enc(clip(v)));
  const close = (a, b, what) => assert.ok(a.every((v, i) => Math.abs(v - b[i]) < 0.015), `${what}: ${a} vs ${b}`);
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Plain", look]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Plain" });
  close(await hv(() => hv.pick(0.5, 0.5)), want(cam), "an identity look");
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Gained", { ...look, chanGain: [1.25, 1, 0.8] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Gained" });
  close(await hv(() => hv.pick(0.5, 0.5)), want([cam[0] * 1.25, cam[1], cam[2] * 0.8]), "chanGain on camera RGB");
  // look2 above the upper of lookTemps (the as-shot 6500 K > 4000 K) is the whole look: here it swaps red and blue.
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Two", { ...look, look2: bytes(true), lookTemps: [3000, 4000] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Two" });
  close(await hv(() => hv.pick(0.5, 0.5)), [...want(cam)].reverse(), "look2 above lookTemps");
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Cold", { ...look, look2: bytes(true), lookTemps: [8000, 9000] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Cold" });
  close(await hv(() => hv.pick(0.5, 0.5)), want(cam), "look2 below lookTemps");
  // lookTint by the white balance's tint: a range far below any tint is the whole table, one far above none of it.
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Tinted", { ...look, lookTint: bytes(true), lookTintRange: [-1000, -999] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Tinted" });
  close(await hv(() => hv.pick(0.5, 0.5)), [...want(cam)].reverse(), "lookTint above lookTintRange");
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Untinted", { ...look, lookTint: bytes(true), lookTintRange: [999, 1000] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Untinted" });
  close(await hv(() => hv.pick(0.5, 0.5)), want(cam), "lookTint below lookTintRange");
  // warmGain towards more mired warms a grey; equal values change nothing.
  const grey = [0.3, 0.3, 0.3];
  await hv(([s, p]) => hv.load(s, p), [{ ...frame, px: Array.from({ length: 256 }, () => grey).flat() }, NEUTRAL]);
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Warm", { ...look, warmGain: [1e6 / 6500, 1e6 / 4500] }]);
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Even", { ...look, warmGain: [200, 200] }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Even" });
  const even = await hv(() => hv.pick(0.5, 0.5));
  close(even, want(grey), "warmGain of equal values");
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Warm" });
  const warm = await hv(() => hv.pick(0.5, 0.5));
  assert.ok(warm[0] > even[0] + 0.03 && warm[2] < even[2] - 0.03, `warmGain: ${even} -> ${warm}`);
});

/** An HVC1P1 profile: an input curve of `curve` points and an n^3 table (red fastest) of f(r, g, b) in linear Rec. 2020. */
function hvc1p(n, curve, f) {
  const b = Buffer.alloc(9 + 4 * curve.length + 6 * n ** 3);
  b.write("HVC1P1", 0, "ascii");
  b[6] = n;
  b.writeUInt16LE(curve.length, 7);
  curve.forEach((v, i) => b.writeFloatLE(v, 9 + 4 * i));
  let at = 9 + 4 * curve.length;
  for (let z = 0; z < n; z++)
    for (let y = 0; y < n; y++)
      for (let x = 0; x < n; x++)
        for (const v of f(x / (n - 1), y / (n - 1), z / (n - 1))) {
          b.writeUInt16LE(Math.round((v + 1) * 16384), at);
          at += 2;
        }
  return b.toString("base64");
}

test("a Capture One table replaces the camera matrix, by its id and through a learned look's icc", async (hv, page) => {
  // The table swaps red and blue at half strength; its input curve squares the encoded value.
  const b64 = hvc1p(3, [0, 0.25, 1], (r, g, b) => [b / 2, g / 2, r / 2]);
  await page.route("**/api/read_c1profile", (route) => route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ b64 }) }));
  const cam = [0.5, 0.3, 0.18];
  const frame = { w: 16, h: 16, px: Array.from({ length: 256 }, () => cam).flat(), kind: "raw", camMul: [1, 1, 1, 1] };
  await hv(([s, p]) => hv.load(s, p), [frame, NEUTRAL]);
  // The CPU reference: (k x)^(1/gamma), the input curve (0 -> 0, 0.5 -> 0.25, 1 -> 1, linear between), the table, / k.
  const tin = (e) => (e <= 0.5 ? e * 0.5 : 0.25 + (e - 0.5) * 1.5);
  const ref = (k, gamma, x) => {
    const u = x.map((v) => tin(Math.min(1, k * v) ** (1 / gamma)));
    return [u[2] / 2 / k, u[1] / 2 / k, u[0] / 2 / k];
  };
  const out = (v) => apply(REC2020_TO_SRGB, v).map((c) => enc(clip(c)));
  const close = (a, b, what) => assert.ok(a.every((v, i) => Math.abs(v - b[i]) < 0.015), `${what}: ${a} vs ${b}`);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "c1icc:Test" });
  const first = await hv(() => hv.pick(0.5, 0.5));
  // The table loads after the first render asks for it; the renderer then draws with it.
  const want = out(ref(0.48, 1.5, cam));
  let got = first;
  for (let i = 0; i < 50 && !got.every((v, j) => Math.abs(v - want[j]) < 0.015); i++) {
    await new Promise((r) => setTimeout(r, 100));
    got = await hv(() => hv.pick(0.5, 0.5));
  }
  close(got, want, "c1icc: table with k 0.48, gamma 1.5");
  // The viewer's working texture (`pre`) goes through the same table.
  await hv(() => hv.draw(1, 0, 0));
  const drawn = (await hv(() => hv.readPixel(8, 8))).map((v) => v / 255);
  close(drawn, want, "c1icc: the viewer");
  // A learned look names the table with its own k and gamma; greenNorm brings a neutral 0.18 to 0.18.
  const look = { name: "look", camera: "Test Cam", illum1: 0, illum2: 0, cm1: [], cm2: [], fm1: [], fm2: [], hsmDims: [], hsm1: [], hsm2: [], hsmSrgb: false, lookDims: [], look: [], lookSrgb: false, tone: [], baselineOffset: 0 };
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Icc", { ...look, icc: { name: "Test", k: 0.6, gamma: 2 } }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Icc" });
  close(await hv(() => hv.pick(0.5, 0.5)), out(ref(0.6, 2, cam)), "a learned look's icc");
  const grey = [0.18, 0.18, 0.18];
  await hv(([s, p]) => hv.load(s, p), [{ ...frame, px: Array.from({ length: 256 }, () => grey).flat() }, NEUTRAL]);
  await hv(([id, r]) => hv.registerProfile(id, r), ["hvc1:Norm", { ...look, icc: { name: "Test", k: 0.6, gamma: 2, greenNorm: true } }]);
  await hv((p) => hv.prepare(p), { ...NEUTRAL, profile: "hvc1:Norm" });
  const g = ref(0.6, 2, grey);
  const y = 0.2627 * g[0] + 0.678 * g[1] + 0.0593 * g[2];
  close(await hv(() => hv.pick(0.5, 0.5)), out(g.map((v) => (v * 0.18) / y)), "greenNorm");
});

await runCases(cases);
