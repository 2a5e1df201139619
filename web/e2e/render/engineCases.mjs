// The cases of the engine-frame checks: the viewer's renderer drawn straight on WebGL2 and
// through the recorder (whose frames a reference replay, or the native engine, applies) must give
// the same pictures and read-backs. `hv` runs a function in the harness page (engine.html).
import assert from "node:assert/strict";

/**
 * The cases. `histogramShift`: how many bins a pixel may move between the two histograms: 0 when
 * both sides are the same rasterizer, 2 against another one (the pictures' tolerance).
 * `figures`, when given, collects what was compared and the largest differences.
 */
export function engineCases({ histogramShift = 0, figures = null } = {}) {
  const cases = [];
  const note = (key, value) => {
    if (figures) figures[key] = Math.max(figures[key] ?? 0, value);
  };
  const count = (key, n = 1) => {
    if (figures) figures[key] = (figures[key] ?? 0) + n;
  };
  const test = (name, fn) => cases.push({ name, fn });

  const records = [
    ["the neutral record", {}],
    ["tone and presence", { exposure: 0.7, contrast: 35, highlights: -40, shadows: 30, clarity: 45, vibrance: 25, saturation: -10 }],
    ["detail passes", { sharpen: { amount: 90, radius: 1.2, threshold: 5, halo: 40 }, noise: { luma: 50, color: 40, detail: 50 } }],
    ["colour and effects", { wb: { mode: "custom", temp: 6500, tint: 12 }, split: { shadowHue: 220, shadowSat: 30, highHue: 45, highSat: 20, balance: 0 }, vignette: { amount: -30, midpoint: 50 }, grain: 20, dehaze: 15 }],
  ];

  test("a generated photo under several records and views draws the same through the recorded frames", async (hv) => {
    await hv(() => hv.load(300, 200));
    for (const [name, patch] of records)
      for (const [scale, x, y] of [
        [0.4, 4, 8],
        [1.5, -120, -60],
      ]) {
        const r = await hv(([p, s, x, y]) => hv.draw(p, s, x, y), [patch, scale, x, y]);
        assert.ok(r.nonBg > 500, `${name} at ${scale}: the photo is on the canvas (${r.nonBg} pixels)`);
        assert.ok(r.max <= 2, `${name} at ${scale}: channel ${r.at} differs by ${r.max} (${r.a} direct, ${r.b} replayed)`);
        count("pictures");
        note("pictureDiff", r.max);
      }
    const s = await hv(() => hv.stats());
    assert.equal(s.failed, null);
    assert.ok(s.uploads >= 1, "the photo's samples went as an upload");
    for (const op of ["tex", "param", "sources", "unames", "draw"]) assert.ok(s.ops[op] > 0, `frames held ${op} ops: ${JSON.stringify(s.ops)}`);
  });

  test("read-backs through waited frames answer what WebGL2 reads", async (hv) => {
    await hv(() => hv.draw({ exposure: 0.3 }, 0.4, 4, 8));
    for (const [x, y] of [
      [20, 20],
      [60, 40],
      [100, 70],
    ]) {
      const [a, b] = await hv(([x, y]) => hv.readPixel(x, y), [x, y]);
      assert.ok(a && b, "both read");
      a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) <= 2, `readPixel(${x}, ${y}): ${a} direct, ${b} replayed`));
      a.forEach((v, i) => note("readDiff", Math.abs(v - b[i])));
      const [p, q] = await hv(([x, y]) => hv.pick(x, y), [x, y]);
      p.forEach((v, i) => assert.ok(Math.abs(v - q[i]) <= 1e-3, `pickOutput(${x}, ${y}): ${p} direct, ${q} replayed`));
      p.forEach((v, i) => note("pickDiff", Math.abs(v - q[i])));
      count("reads", 2);
    }
    const [h1, h2] = await hv(() => hv.histogram());
    assert.ok(h1 && h2);
    count("histograms");
    for (const c of ["r", "g", "b", "l"]) {
      if (histogramShift === 0) assert.deepEqual(h2[c], h1[c], `histogram ${c}`);
      else {
        const shift = binShift(h1[c], h2[c]);
        assert.ok(shift <= histogramShift, `histogram ${c}: pixels moved up to ${shift} bins (${h1[c]} direct, ${h2[c]} replayed)`);
        note("histogramShift", shift);
      }
    }
    const s = await hv(() => hv.stats());
    assert.ok(s.waited >= 3, `reads went with a wait (${s.waited})`);
    assert.equal(s.failed, null);
  });

  test("an engine failing after some frames hands the viewer to WebGL2, which draws the same picture", async (hv) => {
    for (const n of [0, 3]) {
      const s = await hv(([n, p]) => hv.seam(n, p), [n, { exposure: 0.4, clarity: 20 }]);
      assert.equal(s.rebuilt, true, `after ${n} frames: the viewer was rebuilt`);
      assert.equal(s.hiddenWhileEngine, "hidden");
      assert.equal(s.visibility, "", "the canvas shows again");
      assert.equal(s.box, "rgb(29, 29, 31)", "the page behind the canvas is opaque again");
      assert.equal(s.framesBeforeFailure, n);
      assert.equal(s.stops, 1, "one /stop");
      assert.ok(s.logs.some((l) => /GPU: device lost/.test(l)), `logged: ${s.logs}`);
      s.viewer.forEach((p, i) => {
        assert.ok(p && s.direct[i], "both read");
        p.forEach((v, k) => assert.ok(Math.abs(v - s.direct[i][k]) <= 2, `point ${i}: ${p} after the seam, ${s.direct[i]} on WebGL2`));
      });
    }
  });

  return cases;
}

/**
 * The fewest bins every pixel must move by to turn histogram a into b (equal totals), at most 255:
 * the smallest d for which each cumulative count of b lies between a's d bins before and after.
 */
export function binShift(a, b) {
  const cum = (h) => h.reduce((out, v, i) => (out.push((out[i - 1] ?? 0) + v), out), []);
  const ca = cum(a);
  const cb = cum(b);
  if (ca[ca.length - 1] !== cb[cb.length - 1]) return 255;
  const at = (c, i) => (i < 0 ? 0 : c[Math.min(i, c.length - 1)]);
  for (let d = 0; d < 255; d++) if (cb.every((v, i) => at(ca, i - d) <= v && v <= at(ca, i + d))) return d;
  return 255;
}
