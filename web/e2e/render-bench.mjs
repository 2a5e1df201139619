// Page benchmark of the develop renderer (not a test): a 24 MP photo decoded at half size
// (3000 x 2000 source texture, 6000 x 4000 output). Prints the figures; asserts nothing.
// Run: npm run bench:render [-- <halfWidth> <halfHeight>] (HV_BENCH_ONLY=local: the local stage only)

import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { openHarness } from "./render/driver.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const webRoot = resolve(here, "..");

const halfW = Number(process.argv[2] ?? 3000);
const halfH = Number(process.argv[3] ?? 2000);
const { page, errors, close } = await openHarness({ width: 1280, height: 800 });

/** One editing tick: the store's update of the record and the renderer's prepare of it. */
async function editingTicks() {
  // The store brings React (through its hooks), which the harness page's server does not
  // prepare; the benchmark goes in as one script of its own.
  const out = await build({
    configFile: false,
    logLevel: "silent",
    root: webRoot,
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: { write: false, minify: false, lib: { entry: join(here, "render", "storeBench.ts"), formats: ["iife"], name: "hvStoreBenchJs", fileName: () => "b.js" } },
  });
  await page.addScriptTag({ content: (Array.isArray(out) ? out[0] : out).output[0].code });
  const rows = await page.evaluate(() => window.hvStoreBench([0, 256 * 1024, 2 * 1024 * 1024], 20));
  const f = (ms) => `${ms.toFixed(2)} ms`;
  for (const r of rows) {
    const size = r.bytes < 65536 ? "bare record" : `strokes ${(r.bytes / 1048576).toFixed(2)} MB`;
    console.log(
      `tick, ${size.padEnd(18)} slider: store ${f(r.sliderStore)} + prepare ${f(r.sliderPrepare)}; ` +
        `brush point: store ${f(r.pointStore)} + prepare ${f(r.pointPrepare)}; ` +
        `curves selector saw a new object on ${r.curvesChanged}/${r.ticks} ticks`,
    );
  }
}
let ours = 0;
try {
  // The local stage: layers, masks and spots.
  const local = await page.evaluate(([w, h]) => window.hv.benchLocal(w, h, w * 2, h * 2), [halfW, halfH]);
  console.log(`brush stroke of 200 points drawn live on 16 brush layers: ${local.strokeMs.toFixed(1)} ms per redraw (${local.frames} redraws, pre ran ${local.preRuns} times)`);
  console.log(`renderPixels full size, 8-bit, 8 brush layers and 20 spots: ${local.render.toFixed(1)} ms`);
  // HV_BENCH_ONLY=local stops here.
  if (process.env.HV_BENCH_ONLY === "local") {
    await close();
    process.exit(0);
  }
  // First, while the page holds no photo's textures yet.
  await editingTicks();
  const r = await page.evaluate(([w, h]) => window.hv.bench(w, h, w * 2, h * 2), [halfW, halfH]);
  const f = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`renderer: ${r.renderer}`);
  console.log(`source ${halfW} x ${halfH} (half size), output ${halfW * 2} x ${halfH * 2}, canvas 1280 x 800`);
  console.log(`first frame after setSource:      ${f(r.firstFrame)}`);
  for (const [name, d] of [["exposure", r.exposure], ["curve", r.curve], ["saturation", r.saturation], ["clarity", r.clarity], ["sharpening", r.sharpening], ["noise", r.noise]]) {
    console.log(`redraw while dragging ${name.padEnd(10)}  ${f(d.ms)} per frame (passes in 10 frames: pre ${d.pre}, cache ${d.cache}, denoise ${d.denoise}, sharpen ${d.sharpen}, cached ${d.cached})`);
  }
  console.log(`renderPixels full size, 8-bit:    ${f(r.renderFull8)} (default record)`);
  console.log(`renderPixels full size, 16-bit:   ${f(r.renderFull16)} (default record)`);
  console.log(`renderPixels full size, 8-bit:    ${f(r.renderAll8)} (every operator on)`);
  console.log(`renderPixels full size, 16-bit:   ${f(r.renderAll16)} (every operator on)`);
  ours = r.renderAll8;
  // Banding: distinct 16-bit levels of a 4096-step grey ramp through a steep curve and contrast.
  const levels = await page.evaluate(() => {
    const id = [{ x: 0, y: 0 }, { x: 1, y: 1 }];
    const steep = [{ x: 0, y: 0 }, { x: 0.3, y: 0.05 }, { x: 0.7, y: 0.95 }, { x: 1, y: 1 }];
    window.hv.load({ w: 4096, h: 1, pattern: "gradient" }, { curves: { master: steep, r: id, g: id, b: id, luma: id }, contrast: 60 });
    const px = window.hv.pixels(4096, 1, "srgb", 16);
    return new Set(px.filter((_, i) => i % 3 === 1)).size;
  });
  console.log(`distinct 16-bit levels of a 4096-step ramp through a steep curve: ${levels} (8 bits = 256)`);
  // The same ramp in green beside full red and blue, untouched: what the working precision keeps.
  const beside = await page.evaluate(() => {
    const dec = (v) => (v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4));
    const px = [];
    for (let i = 0; i < 4096; i++) px.push(1, dec(i / 4095), 1);
    window.hv.load({ w: 4096, h: 1, px });
    const out = window.hv.pixels(4096, 1, "srgb", 16);
    return new Set(out.filter((_, i) => i % 3 === 1)).size;
  });
  console.log(`distinct 16-bit levels of a 4096-step green ramp beside full red and blue: ${beside}`);
  // GPU memory for a 24 MP photo at full size (the renderer's own count of its textures).
  const m = await page.evaluate(([w, h]) => window.hv.memory(w, h), [halfW * 2, halfH * 2]);
  const mb = (b) => `${(b / 1048576).toFixed(0)} MB`;
  const parts = (p) => {
    const list = Object.entries(p).filter(([k, v]) => k !== "total" && v).map(([k, v]) => `${k} ${mb(v)}`);
    return list.length ? `${mb(p.total)} (${list.join(", ")})` : mb(p.total);
  };
  console.log(`GPU memory, ${halfW * 2} x ${halfH * 2} source:`);
  console.log(`  viewer at fit:                  ${parts(m.atFit)}`);
  console.log(`  viewer at 100 %:                ${parts(m.at100)}`);
  if (m.exportDuring) console.log(`  export renderer during its job: ${parts(m.exportDuring)}`);
  console.log(`  export renderer after its job:  ${parts(m.exportHeld)}`);
  console.log(`redraw while dragging exposure at 100 %: ${f(m.tick100)} per frame`);
} finally {
  if (errors.length) console.log(`page errors:\n  ${errors.join("\n  ")}`);
  await close();
}
await referenceDevelopers(ours);

/**
 * Two open raw developers on the DNG sample, to a JPEG with their sharpening and noise reduction
 * on, against our full-size render with every operator on. The benchmark talks to nothing but
 * loopback, so it does not install them: when they are missing it says how.
 */
async function referenceDevelopers(oursMs) {
  const { execFileSync, spawnSync } = await import("node:child_process");
  const { mkdtempSync, rmSync, writeFileSync, existsSync } = await import("node:fs");
  const { tmpdir } = await import("node:os");
  const samples = process.env.HV_SAMPLES_DIR ?? resolve(webRoot, "../../shared/samples");
  const dng = join(samples, "blackmagic-pocket-cinema-4k.dng");
  if (!existsSync(dng)) {
    console.log(`reference developers: ${dng} missing; skipped`);
    return;
  }
  const has = (tool) => spawnSync("sh", ["-c", `command -v ${tool}`]).status === 0;
  const dir = mkdtempSync(join(tmpdir(), "hv-bench-"));
  try {
    const time = (cmd, args) => {
      const t0 = performance.now();
      execFileSync(cmd, args, { stdio: "ignore", env: { ...process.env, HOME: dir } });
      return performance.now() - t0;
    };
    const rows = [];
    if (has("rawtherapee-cli")) {
      const pp3 = join(dir, "detail.pp3");
      writeFileSync(pp3, "[Version]\nAppVersion=5.9\nVersion=346\n\n[Sharpening]\nEnabled=true\nMethod=usm\nRadius=0.8\nAmount=200\n\n[Directional Pyramid Denoising]\nEnabled=true\nLuma=30\nChroma=25\n");
      rows.push(["rawtherapee-cli", time("rawtherapee-cli", ["-q", "-Y", "-o", join(dir, "rt.jpg"), "-p", pp3, "-j90", "-c", dng])]);
    }
    if (has("darktable-cli")) {
      // Its default pipeline for a raw file includes sharpening; denoise (profiled) is added by its style-less default history.
      rows.push(["darktable-cli", time("darktable-cli", [dng, join(dir, "dt.jpg"), "--core", "--configdir", join(dir, "dt"), "--library", ":memory:"])]);
    }
    if (!rows.length) {
      console.log("reference developers: rawtherapee-cli and darktable-cli are not installed (apt-get install rawtherapee darktable); skipped");
      return;
    }
    // Per megapixel: the DNG is not the 24 MP frame our figure is for.
    const size = /Image size:\s*(\d+)\s*x\s*(\d+)/.exec(execFileSync("raw-identify", ["-v", dng], { encoding: "utf8" }));
    const mp = size ? (Number(size[1]) * Number(size[2])) / 1e6 : 1;
    const oursPerMp = oursMs / 24;
    for (const [name, ms] of rows) {
      console.log(`${name} to JPEG with sharpening and noise reduction: ${ms.toFixed(0)} ms for ${mp.toFixed(1)} MP; ours / theirs per megapixel = ${(oursPerMp / (ms / mp)).toFixed(2)}`);
    }
  } catch (e) {
    console.log(`reference developers failed: ${e instanceof Error ? e.message : e}`);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
