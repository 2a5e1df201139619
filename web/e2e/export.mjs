// End to end: exporting on the headless host. Three generated photos and an unreadable one
// with two recipes give six files (read back with identify and exiftool), an error toast for
// the unreadable photo, and a lost WebGL context mid-batch that is retried once; a recipe whose
// target is the photo itself is refused by the writer and reported as that photo's failure;
// Export Originals copies photos without records with no sidecar; the print dialog makes a PDF.
// One photo carries an AI-eraser fill, which must show in its exported files.
// Usage: node e2e/export.mjs [path/to/halvane] [folder for the screenshots]
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { call, closeApp, fail, isolatedHome, openApp, program, runCheck, startHost, stopHost, waitFor } from "./harness.mjs";

const maker = resolve(dirname(program), "..", "tools", "make_sample_folder");
const shots = process.argv[3] ? resolve(process.argv[3]) : null;
// The smaller of the generated photos: a software GPU renders them in seconds.
const PHOTOS = ["night.png", "overcast.png", "square.jpg"];

async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, name) });
}

const recipe = (fields) => ({
  id: fields.name.toLowerCase(),
  enabled: true,
  folder: "",
  format: "jpeg",
  quality: 90,
  colorspace: "srgb",
  longEdge: 0,
  suffix: "",
  naming: "{name}-x",
  subfolder: "",
  dpi: 300,
  watermark: { enabled: false, text: "© ", size: 3, opacity: 60, position: "br", color: "white" },
  ...fields,
});

/** Before the page's own scripts: counts the export renderer's contexts and can lose the next one's. */
function loseHook() {
  const contexts = [];
  window.__hvContexts = contexts;
  window.__hvLost = 0;
  const own = OffscreenCanvas.prototype.getContext;
  OffscreenCanvas.prototype.getContext = function (kind, ...rest) {
    const g = own.call(this, kind, ...rest);
    if (kind === "webgl2" && g && !contexts.includes(g)) contexts.push(g);
    return g;
  };
  const read = WebGL2RenderingContext.prototype.readPixels;
  WebGL2RenderingContext.prototype.readPixels = function (...args) {
    const r = read.apply(this, args);
    if (window.__hvLoseArmed && contexts.includes(this)) {
      window.__hvLoseArmed = false;
      window.__hvLost++;
      this.getExtension("WEBGL_lose_context")?.loseContext();
    }
    return r;
  };
}

/** Stores a fill beside a photo through the host, as the eraser does (`save_fill`). */
async function saveFill({ port, token }, path, id, blob) {
  const url = new URL(`http://127.0.0.1:${port}/api/save_fill`);
  url.searchParams.set("args", JSON.stringify({ path, id }));
  const r = await fetch(url, { method: "POST", headers: { "x-hv-token": token, "content-type": "application/octet-stream" }, body: blob });
  if (!r.ok) fail(`save_fill: ${await r.text()}`);
}

/** A `load_fill` blob: u32 LE width and height, then RGBA bytes of one colour. */
function fillBlob(w, h, rgba) {
  const b = Buffer.alloc(8 + w * h * 4);
  b.writeUInt32LE(w, 0);
  b.writeUInt32LE(h, 4);
  for (let i = 0; i < w * h; i++) b.set(rgba, 8 + i * 4);
  return b;
}

/** Mean 8-bit RGB of a box of an image file, read through ImageMagick. */
function boxMean(file, x, y, w, h) {
  const raw = execFileSync("convert", [file, "-crop", `${w}x${h}+${x}+${y}`, "+repage", "-depth", "8", "rgb:-"]);
  const sum = [0, 0, 0];
  for (let i = 0; i < raw.length; i++) sum[i % 3] += raw[i];
  return sum.map((v) => v / (raw.length / 3));
}

const sha = (p) => createHash("sha256").update(readFileSync(p)).digest("hex");
const filesIn = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => !n.startsWith(".")).sort() : []);

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(maker)) fail(`no sample maker at ${maker}; build first`);
  const { temp, env, logMessages } = isolatedHome("hv-e2e-export-");
  const made = join(temp, "made");
  execFileSync(maker, [made]);
  const folder = join(temp, "shoot");
  mkdirSync(folder);
  for (const p of PHOTOS) writeFileSync(join(folder, p), readFileSync(join(made, p)));
  writeFileSync(join(folder, "broken.jpg"), Buffer.from("this is not a picture"));
  const out = join(temp, "out");
  const settings = join(temp, "config", "halvane");
  mkdirSync(settings, { recursive: true });
  writeFileSync(
    join(settings, "recipes.json"),
    JSON.stringify([
      recipe({ name: "Full", folder: out, subfolder: "Full" }),
      recipe({ name: "Small", folder: out, subfolder: "Small", longEdge: 400, dpi: 72, watermark: { enabled: true, text: "© Test", size: 5, opacity: 80, position: "br", color: "white" } }),
    ]),
  );
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const addr = await host.address;
    // The dark night photo gets a white fill over its middle quarter before the page reads it.
    const night = join(folder, "night.png");
    await saveFill(addr, night, "erase1", fillBlob(16, 16, [255, 255, 255, 255]));
    await call(addr, "write_sidecar", { path: night, data: { v: 1, meta: {}, adjust: { fills: [{ id: "erase1", x: 0.25, y: 0.25, w: 0.5, h: 0.5 }] } } });
    const app = await openApp(addr.url, { init: loseHook });
    browser = app.browser;
    const { page, errors } = app;
    // A software GPU keeps the page's thread busy for long stretches while it renders full-size photos.
    page.setDefaultTimeout(180000);
    const cell = (name) => `[data-testid=browser] [data-path="${join(folder, name)}"]`;
    await page.waitForSelector(cell("square.jpg"), { timeout: 20000 });

    // 1. Three photos and the unreadable one, two recipes.
    await page.click(cell("night.png"));
    // The click's own selection lands when the photo is shown; select all after it.
    await page.waitForSelector(`.viewer[data-shown="${join(folder, "night.png")}"]`, { timeout: 60000 });
    await page.keyboard.press("Control+a");
    await page.click(".tp-tab[data-tab=export]");
    await page.waitForSelector("text=Process 4 images");
    await shot(page, "export-tab.png");
    await page.click("button:has-text('Process 4 images')");
    const t0 = Date.now();
    const step = (what) => process.env.HV_E2E_VERBOSE && console.log(`export: ${what} after ${Date.now() - t0} ms`);
    // Mid-batch, once the first file is written, the export renderer's context is lost.
    await waitFor("a first exported file", async () => filesIn(join(out, "Full")).length + filesIn(join(out, "Small")).length > 0, 120000);
    step("first file");
    await page.evaluate(() => (window.__hvLoseArmed = true));
    await waitFor("six exported files", async () => filesIn(join(out, "Full")).length === 3 && filesIn(join(out, "Small")).length === 3, 180000);
    step("six files");
    await waitFor("the failure toast", async () => (await page.textContent("body")).includes("6장 내보냄 · 1개 실패"), 30000);
    const lost = await page.evaluate(() => ({ lost: window.__hvLost, contexts: window.__hvContexts.length }));
    if (lost.lost !== 1 || lost.contexts < 2) fail(`the lost context was not retried on a fresh renderer: ${JSON.stringify(lost)}`);
    await shot(page, "export-done.png");
    for (const name of PHOTOS) {
      const stem = name.replace(/\.(jpg|png)$/, "");
      const src = execFileSync("identify", ["-format", "%w %h", join(folder, name)], { encoding: "utf8" }).split(" ").map(Number);
      const full = join(out, "Full", `${stem}-x.jpg`);
      const small = join(out, "Small", `${stem}-x.jpg`);
      const [fw, fh] = execFileSync("identify", ["-format", "%w %h", full], { encoding: "utf8" }).split(" ").map(Number);
      const [sw, sh] = execFileSync("identify", ["-format", "%w %h", small], { encoding: "utf8" }).split(" ").map(Number);
      if (fw !== src[0] || fh !== src[1]) fail(`${full} is ${fw}x${fh}, the photo ${src.join("x")}`);
      if (Math.max(sw, sh) !== 400) fail(`${small} is ${sw}x${sh}, not 400 on its long edge`);
      const [tags] = JSON.parse(execFileSync("exiftool", ["-j", "-XResolution", "-ProfileDescription", full], { encoding: "utf8" }));
      const [stags] = JSON.parse(execFileSync("exiftool", ["-j", "-XResolution", "-ProfileDescription", small], { encoding: "utf8" }));
      if (tags.XResolution !== 300 || stags.XResolution !== 72) fail(`resolutions ${tags.XResolution} and ${stags.XResolution}`);
      if (!/sRGB/i.test(String(tags.ProfileDescription))) fail(`${full} carries the profile ${tags.ProfileDescription}`);
      // The fill covers the middle quarter of the night photo in both sizes; the corner keeps the photo.
      if (stem === "night") {
        const white = (rgb) => rgb.every((v) => v > 245);
        if (white(boxMean(join(folder, name), Math.round(src[0] * 0.4), Math.round(src[1] * 0.4), Math.round(src[0] * 0.2), Math.round(src[1] * 0.2)))) fail("the night photo is white in its middle already");
        for (const [file, w, h] of [[full, fw, fh], [small, sw, sh]]) {
          const mid = boxMean(file, Math.round(w * 0.4), Math.round(h * 0.4), Math.round(w * 0.2), Math.round(h * 0.2));
          if (!white(mid)) fail(`the fill is missing from ${file}: its middle is ${mid.map(Math.round).join(",")}`);
          if (white(boxMean(file, 0, 0, Math.round(w * 0.2), Math.round(h * 0.2)))) fail(`${file} is white beyond its fill`);
        }
      }
    }

    // 2. A recipe that would write over the photo itself: the writer refuses, the photo fails.
    const before = sha(join(folder, "square.jpg"));
    await call(addr, "write_settings", { name: "recipes", data: [recipe({ name: "Over", folder, naming: "" })] });
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']", { timeout: 120000 });
    await page.waitForSelector(cell("square.jpg"));
    await page.click(".tp-tab[data-tab=export]");
    // All four selected, then the others taken out one at a time (each toggle lands before the next).
    await page.click(cell("square.jpg"));
    await page.keyboard.press("Control+a");
    await page.waitForSelector("button:has-text('Process 4 images')");
    for (const [i, name] of ["broken.jpg", "night.png", "overcast.png"].entries()) {
      await page.click(cell(name), { modifiers: ["Control"] });
      const left = 3 - i;
      await page.waitForSelector(`button:has-text('Process ${left} image${left === 1 ? "" : "s"}')`);
    }
    await page.click("button:has-text('Process 1 image')");
    // The photo is rendered before the writer refuses it: minutes on a software GPU shared with other checks.
    await waitFor("the refusal", async () => (await page.textContent("body")).includes("내보내기 실패: square.jpg: "), 240000);
    if (sha(join(folder, "square.jpg")) !== before) fail("the photo was written over");

    // 3. Export Originals: a photo with a record gets an XMP sidecar, one without (null) none.
    await page.click(cell("broken.jpg"), { modifiers: ["Control"] });
    await page.click('.sec[data-key="t:Export Originals"] .sec-h');
    await page.click("button:has-text('선택한 2장 원본 내보내기')");
    const originals = join(folder, "Output", "Originals");
    await waitFor("the copied originals", async () => /\d+개 → /.test(await page.textContent('.sec[data-key="t:Export Originals"]')), 30000);
    const copied = filesIn(originals);
    if (copied.join(",") !== "broken.jpg,square.jpg,square.xmp") fail(`Originals holds ${copied.join(", ")}`);

    // 4. The print dialog makes a PDF beside the output (the unreadable photo left out).
    await page.click(cell("broken.jpg"), { modifiers: ["Control"] });
    await page.keyboard.press("Control+p");
    await page.waitForSelector("[data-testid=print-dialog]");
    await page.waitForTimeout(500);
    await shot(page, "print-dialog.png");
    await page.click("[data-testid=print-dialog] button:has-text('PDF 만들기')");
    await waitFor("the print PDF", async () => filesIn(join(folder, "Output")).some((n) => /^Print \d{8}-\d{4}\.pdf$/.test(n)), 120000);
    const pdf = join(folder, "Output", filesIn(join(folder, "Output")).find((n) => n.endsWith(".pdf")));
    execFileSync("qpdf", ["--check", pdf], { stdio: "pipe" });
    if (!/Pages:\s+1\n/.test(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))) fail("the PDF has not one page");

    const real = errors.filter((e) => !/WebGL|context/i.test(e));
    if (real.length) fail(`page errors: ${real.join("; ")}`);
    await browser.close();
    browser = null;
    await stopHost(host);

    // 5. The self-test exports the current photo into its folder and says so in the log.
    const selftest = join(temp, "selftest");
    const one = join(temp, "one");
    mkdirSync(one);
    writeFileSync(join(one, "square.jpg"), readFileSync(join(made, "square.jpg")));
    const again = startHost({ ...env, HALVANE_SELFTEST: selftest }, ["--", one]);
    try {
      const second = await openApp((await again.address).url);
      browser = second.browser;
      second.page.setDefaultTimeout(180000);
      const said = await waitFor("the self-test's export line", async () => logMessages().find((l) => l.startsWith("selftest export ")), 240000);
      if (!said.startsWith("selftest export ok ")) fail(`the self-test logged ${JSON.stringify(said)}`);
      if (!logMessages().some((l) => l.startsWith("selftest lens="))) fail("no lens line in the log");
      if (!filesIn(selftest).length) fail("nothing in the self-test folder");
    } finally {
      if (browser) await browser.close().catch(() => {});
      browser = null;
      await stopHost(again);
    }
    console.log(`e2e export: ok (6 files, 1 failure reported, 1 lost context retried, refusal, ${copied.length} originals, PDF, self-test)`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("export", main);
