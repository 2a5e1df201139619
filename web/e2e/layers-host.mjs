// End to end: local layers and spots on the sample folder's raw photo. Turned a quarter and straightened, a
// "+ Brush" layer takes a mouse stroke drawn across the viewer's centre: the sidecar holds the
// layer and its stroke in source coordinates (the turn makes the stroke run down the source)
// and no pressure, while a pen's stroke keeps its pressure; "사람" answers with the vision tool's reason; a heal click adds a spot with
// its source on a ring 2.2 to 4 radii out (2.5 radii to the right while the photo's small render is not there yet).
// Usage: node e2e/layers-host.mjs [path/to/halvane] [folder for the screenshots]
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { call, closeApp, fail, openApp, runCheck, sampleFolderHome, showPhoto, sidecarOf, startHost, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;
const RAW = "sunset.dng";

async function main() {
  const { temp, env, folder } = sampleFolderHome("hv-e2e-layers-");
  const raw = join(folder, RAW);
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { page, errors } = app;
    // A software GPU renders the raw's first full frames for tens of seconds on a loaded machine;
    // Chromium holds mouse input for the next frame meanwhile, so a click waits that long although
    // the page's own thread is idle.
    page.setDefaultTimeout(180000);
    await showPhoto(page, raw);

    // A quarter turn: the output's x runs along the source's y.
    await page.click(".tp-tab[data-tab=crop]");
    await page.locator("button", { hasText: "⟳ Right" }).click();
    await waitFor("the turn in the sidecar", async () => sidecarOf(raw)?.adjust?.rotate === 1, 10000);
    // And straightened by 10 degrees, which crops the frame to stay inside it.
    const straighten = page.locator('.sl-row[data-label="Straighten"] .sl-num');
    await straighten.fill("10");
    await straighten.press("Enter");
    const crop = await waitFor("the straightened crop in the sidecar", async () => {
      const c = sidecarOf(raw)?.adjust?.crop;
      return c?.angle === 10 && c.w < 1 ? c : null;
    }, 10000);
    const info = await call(await host.address, "info", { path: raw });

    await page.click(".tp-tab[data-tab=local]");
    await page.locator('[data-key="t:Layers"] button', { hasText: "+ Brush" }).click();
    const canvas = await page.locator(".viewer canvas").first().boundingBox();
    const cx = canvas.x + canvas.width / 2;
    const cy = canvas.y + canvas.height / 2;
    await page.mouse.move(cx - 60, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 60, cy, { steps: 12 });
    await page.mouse.up();
    const stroke = await waitFor("the stroke in the sidecar", async () => {
      const layers = sidecarOf(raw)?.adjust?.layers;
      // The save after the press may land before the drag ends: wait for the whole stroke.
      const s = layers?.length === 1 && layers[0].mask.strokes.length === 1 ? layers[0].mask.strokes[0] : null;
      return s && s.pts.length >= 8 ? s : null;
    }, 10000);
    const side = sidecarOf(raw).adjust.layers[0];
    if (side.mask.type !== "brush" || side.name !== "Brush") fail(`layer: ${JSON.stringify({ name: side.name, type: side.mask.type })}`);
    if ("pressure" in stroke) fail("a mouse stroke carries pressure");
    const xs = stroke.pts.filter((_, i) => i % 2 === 0);
    const ys = stroke.pts.filter((_, i) => i % 2 === 1);
    // The straightened crop stays centred, so the viewer's centre is the source's centre; a line
    // across the screen runs down the source, tilted by the straightening angle.
    const mid = (v) => (Math.max(...v) + Math.min(...v)) / 2;
    if (Math.abs(crop.cx - 0.5) > 1e-6 || Math.abs(crop.cy - 0.5) > 1e-6) fail(`the straightened crop moved: ${JSON.stringify(crop)}`);
    if (Math.abs(mid(xs) - 0.5) > 0.02 || Math.abs(mid(ys) - 0.5) > 0.02) fail(`the stroke's middle is at ${mid(xs).toFixed(3)}, ${mid(ys).toFixed(3)}`);
    const dx = (xs.at(-1) - xs[0]) * info.width;
    const dy = (ys.at(-1) - ys[0]) * info.height;
    const tilt = (Math.atan2(Math.abs(dx), Math.abs(dy)) * 180) / Math.PI;
    if (Math.abs(dy) < 0.03 * info.height || Math.abs(tilt - 10) > 1) fail(`the stroke runs ${dx.toFixed(1)}, ${dy.toFixed(1)} source pixels (tilt ${tilt.toFixed(2)}°)`);

    // A pen's stroke keeps its pressure (what the brush's pen setting uses it for beside it).
    const cdp = await page.context().newCDPSession(page);
    const pen = (type, x, y) => cdp.send("Input.dispatchMouseEvent", { type, x, y, button: "left", buttons: type === "mouseReleased" ? 0 : 1, clickCount: 1, pointerType: "pen", force: 0.6 });
    await pen("mousePressed", cx - 40, cy + 20);
    for (let i = 1; i <= 8; i++) await pen("mouseMoved", cx - 40 + i * 10, cy + 20);
    await pen("mouseReleased", cx + 40, cy + 20);
    const penStroke = await waitFor("the pen stroke in the sidecar", async () => {
      const s = sidecarOf(raw)?.adjust?.layers?.[0]?.mask?.strokes?.[1];
      return s && s.pts.length >= 8 ? s : null;
    }, 10000);
    if (penStroke.pressureUse !== "size" || !penStroke.pressure?.length || penStroke.pressure.some((p) => Math.abs(p - 0.6) > 0.01))
      fail(`pen stroke: ${JSON.stringify({ pressure: penStroke.pressure, use: penStroke.pressureUse })}`);
    if (penStroke.pressure.length * 2 !== penStroke.pts.length) fail(`${penStroke.pressure.length} pressures for ${penStroke.pts.length / 2} points`);

    // The AI row answers with the vision tool's reason (missing, a kind this build lacks, or nobody
    // in the generated photo) and makes no layer.
    await page.locator('[data-key="t:Layers"] button', { hasText: /^사람$/ }).click();
    const reason = await page.locator('[data-key="t:Layers"] .ly-error').textContent({ timeout: 60000 });
    if (!/not available in this build|halvane-vision|찾지 못했어요/.test(reason)) fail(`the AI row says: ${reason}`);
    if (sidecarOf(raw).adjust.layers.length !== 1) fail("a layer was made without a mask");

    // A heal click adds a spot and its source.
    await page.locator('[data-key="spots"] button', { hasText: "잡티 제거" }).first().click();
    await page.mouse.click(cx + 30, cy + 30);
    const spot = await waitFor("the spot in the sidecar", async () => sidecarOf(raw)?.adjust?.spots?.[0] ?? null, 10000);
    const radii = Math.hypot(spot.sx - spot.x, ((spot.sy - spot.y) * info.height) / info.width) / spot.r;
    const fallback = Math.abs(spot.sx - (spot.x + 2.5 * spot.r)) < 1e-9 && spot.sy === spot.y;
    if (!(fallback || (radii > 2.2 - 1e-6 && radii < 4 + 1e-6)) || spot.mode !== "heal") fail(`spot: ${JSON.stringify(spot)} (${radii.toFixed(3)} radii out)`);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "layers-host.png") });
    }
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e layers: ok (stroke of ${xs.length} points down the source, tilted ${tilt.toFixed(2)}°; spot at ${spot.x.toFixed(3)}, ${spot.y.toFixed(3)})`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("layers-host", main);
