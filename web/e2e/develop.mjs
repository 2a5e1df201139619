// End to end: the develop screen on the sample folder. Clicking the raw photo draws it;
// dragging Exposure to +1 brightens the canvas centre and lands in the photo's sidecar after
// the save delay; the viewer window draws the same photo and follows the edit; a guide is
// dragged across the photo and off it.
// Usage: node e2e/develop.mjs [path/to/halvane] [folder for the screenshots]
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fail, sampleFolderHome, startHost, waitFor, sidecarOf, openApp, closeApp, runCheck, showPhoto, viewerPixels } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;
const RAW = "sunset.dng";

/** Mean RGB of the central tenth of the viewer's canvas and the spread of its greys, or null while it shows nothing. */
async function centreOf(page) {
  const img = await viewerPixels(page);
  if (!img) return null;
  const { w: W, h: H, px } = img;
  const w = Math.max(1, Math.round(W / 10));
  const h = Math.max(1, Math.round(H / 10));
  const x0 = Math.round((W - w) / 2);
  const y0 = Math.round((H - h) / 2);
  const sum = [0, 0, 0];
  for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) for (let k = 0; k < 3; k++) sum[k] += px[(y * W + x) * 4 + k];
  let lo = 255;
  let hi = 0;
  for (let i = 0; i < px.length; i += 4 * 97) {
    const v = (px[i] + px[i + 1] + px[i + 2]) / 3;
    lo = Math.min(lo, v);
    hi = Math.max(hi, v);
  }
  return { rgb: sum.map((x) => x / (w * h)), spread: hi - lo };
}

const lum = (c) => 0.2126 * c.rgb[0] + 0.7152 * c.rgb[1] + 0.0722 * c.rgb[2];

async function main() {
  const { temp, env, folder } = sampleFolderHome("hv-e2e-develop-");
  const raw = join(folder, RAW);
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { context, page: main, errors } = app;
    // 1. Click the raw photo: the canvas shows it developed.
    await showPhoto(main, raw);
    const before = await waitFor("a drawn canvas", async () => {
      const c = await centreOf(main);
      return c && c.spread > 20 ? c : null;
    }, 60000);

    // 2. Drag Exposure to +1 on the Exposure tab.
    await main.click(".tp-tab[data-tab=exposure]");
    const label = main.locator('.sl-row[data-label="Exposure"] .sl-label');
    const box = await label.boundingBox();
    const y = box.y + box.height / 2;
    await main.mouse.move(box.x + 10, y);
    const pressed = Date.now();
    await main.mouse.down();
    await main.mouse.move(box.x + 20, y, { steps: 4 });
    await main.mouse.move(box.x + 40, y, { steps: 6 });
    await main.mouse.up();
    // The save waits 400 ms after the last change. On a busy machine the drag itself can outlast
    // that delay (the value is reached before the release), so only a sidecar holding the value
    // sooner than the delay after the press was surely written early.
    if (sidecarOf(raw)?.adjust?.exposure === 1 && Date.now() - pressed < 300) fail("the edit reached the sidecar before the save delay");
    const shown = await main.locator('.sl-row[data-label="Exposure"] .sl-num').inputValue();
    if (shown !== "1") fail(`the Exposure field shows ${shown}`);
    const after = await waitFor(`a brighter centre (from ${lum(before).toFixed(1)})`, async () => {
      const c = await centreOf(main);
      return c && lum(c) > lum(before) + 10 ? c : null;
    }, 40000);
    await waitFor("the sidecar", async () => sidecarOf(raw)?.adjust?.exposure === 1, 5000);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await main.screenshot({ path: join(shots, "develop.png") });
    }

    // 3. The viewer window draws the same photo and follows the next edit.
    const viewer = await context.newPage();
    viewer.on("pageerror", (e) => errors.push(String(e)));
    await viewer.goto(url.replace("/#", "/?viewer=1#"));
    await viewer.waitForSelector(`.viewer[data-shown="${raw}"]`, { timeout: 60000 });
    const far = await waitFor("the viewer's drawing", async () => {
      const c = await centreOf(viewer);
      return c && Math.abs(lum(c) - lum(after)) < 12 ? c : null;
    }, 60000);
    if (shots) await viewer.screenshot({ path: join(shots, "viewer.png") });
    await label.dblclick();
    await waitFor("the viewer to follow", async () => {
      const c = await centreOf(viewer);
      return c && lum(c) < lum(far) - 10;
    }, 40000);

    // 4. A guide added from the palette lies across the photo's middle; the hand tool drags it
    // down, and one dragged off the photo is gone.
    await main.bringToFront();
    await main.keyboard.press("Shift+Control+K");
    await main.waitForSelector("[data-testid=palette] input");
    await main.keyboard.type("가로 안내선 추가");
    await main.keyboard.press("Enter");
    const guides = () => main.evaluate(() => localStorage.getItem("halvane.guides"));
    await waitFor("the guide stored", async () => (await guides()) === JSON.stringify({ h: [0.5], v: [] }), 5000);
    const cv = await main.locator(`.viewer[data-shown="${raw}"] canvas`).first().boundingBox();
    const gx = cv.x + cv.width / 2 + 15;
    const gy = cv.y + cv.height / 2;
    const drag = async (fromY, toY) => {
      await main.mouse.move(gx, fromY);
      await main.mouse.down();
      await main.mouse.move(gx, toY, { steps: 4 });
      await main.mouse.up();
    };
    await drag(gy + 2, gy + 40);
    await waitFor("the guide dragged down", async () => (JSON.parse(await guides())?.h?.[0] ?? 0) > 0.52, 5000);
    if (shots) await main.screenshot({ path: join(shots, "develop-guides.png") });
    await drag(gy + 40, cv.y - 30);
    await waitFor("the guide dragged away", async () => (await guides()) === JSON.stringify({ h: [], v: [] }), 5000);

    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e develop: ok (centre luminance ${lum(before).toFixed(1)} -> ${lum(after).toFixed(1)}; viewer ${lum(far).toFixed(1)})`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("develop", main);
