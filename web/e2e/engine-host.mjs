// End to end: the native viewer engine asked for ("force") in the headless host. Until the host
// runs an engine its start is refused, and the viewer must draw the photo with WebGL2 just as
// it does without the setting, with the reason in the log.
// Usage: node e2e/engine-host.mjs [path/to/halvane]
import { closeApp, fail, openApp, runCheck, sampleFolderHome, showPhoto, startHost, viewerPixels, waitFor } from "./harness.mjs";
import { join } from "node:path";

const RAW = "sunset.dng";

/** The viewer canvas's pixels as mean RGB of a 4 x 4 grid of cells. */
async function cellsOf(page) {
  const { w: W, h: H, px } = await viewerPixels(page);
  const w = Math.floor(W / 4);
  const h = Math.floor(H / 4);
  const out = [];
  for (let j = 0; j < 4; j++)
    for (let i = 0; i < 4; i++) {
      const sum = [0, 0, 0];
      for (let y = j * h; y < (j + 1) * h; y++) for (let x = i * w; x < (i + 1) * w; x++) for (let c = 0; c < 3; c++) sum[c] += px[(y * W + x) * 4 + c];
      out.push(sum.map((s) => s / (w * h)));
    }
  return out;
}

/** The viewer's picture once the photo is drawn and the drawing has settled. */
async function viewerPicture(url, raw, init) {
  const app = await openApp(url, { init });
  try {
    await showPhoto(app.page, raw);
    let last = null;
    // The viewer draws the preview, then the full frame: wait for two equal pictures in a row.
    const cells = await waitFor(
      "a settled picture",
      async () => {
        const now = await cellsOf(app.page);
        const same = last && now.every((c, i) => c.every((v, k) => Math.abs(v - last[i][k]) < 0.5));
        last = now;
        return same ? now : null;
      },
      60000,
    );
    const visibility = await app.page.locator(".viewer canvas").first().evaluate((c) => c.style.visibility);
    if (app.errors.length) fail(`page errors: ${app.errors.join("; ")}`);
    return { cells, visibility };
  } finally {
    await app.browser.close().catch(() => {});
  }
}

async function main() {
  const { temp, env, folder, logMessages } = sampleFolderHome("hv-e2e-engine-");
  const raw = join(folder, RAW);
  const host = startHost(env, ["--", folder]);
  try {
    const { url } = await host.address;
    const plain = await viewerPicture(url, raw);
    const forced = await viewerPicture(url, raw, () => localStorage.setItem("halvane.viewerEngine", "force"));
    if (forced.visibility === "hidden") fail("the viewer canvas stayed hidden although the engine did not start");
    const spread = Math.max(...plain.cells.flat()) - Math.min(...plain.cells.flat());
    if (spread < 20) fail(`the picture shows no photo (spread ${spread.toFixed(1)})`);
    plain.cells.forEach((c, i) =>
      c.forEach((v, k) => {
        if (Math.abs(v - forced.cells[i][k]) > 2) fail(`cell ${i} channel ${k}: ${v.toFixed(1)} on WebGL2, ${forced.cells[i][k].toFixed(1)} after the refused engine`);
      }),
    );
    await waitFor("the refused start in the log", () => logMessages().some((l) => /viewer engine: start refused/.test(l)), 10000);
    console.log("e2e engine-host: ok (start refused, WebGL2 drew the same picture)");
  } finally {
    await closeApp(null, host, temp);
  }
}

runCheck("engine-host", main);
