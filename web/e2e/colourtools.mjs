// End to end: the one-press tools on the real core. Ctrl+L (the Auto command) on a sample JPEG
// writes an automatic exposure to its sidecar; on the raw sample the colour-checker tool takes
// four clicks on a photo that shows no chart and says so without storing a profile; on a
// generated raw DNG of a chart, four corner clicks store the camera's chart profile and apply it.
// Usage: node e2e/colourtools.mjs [path/to/halvane] [folder for the screenshots]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { closeApp, fail, linkedSamplesHome, openApp, program, runCheck, samplesDir, sidecarOf, sleep, startHost, waitFor } from "./harness.mjs";

const samples = samplesDir;
const JPEG = "olympus-e-p3.jpg";
const RAW = "blackmagic-pocket-cinema-4k.dng";
const shots = process.argv[3] ? resolve(process.argv[3]) : null;

async function main() {
  if (![JPEG, RAW].every((f) => existsSync(join(samples, f)))) {
    console.log(`e2e colourtools: skipped: samples missing (${samples})`);
    return;
  }
  const { temp, env, folder, paths: [jpeg, raw] } = linkedSamplesHome("hv-e2e-colourtools-", [JPEG, RAW]);
  const chart = join(folder, "chart.dng");
  const layout = JSON.parse(execFileSync(join(dirname(dirname(program)), "tools", "make_chart_dng"), [chart], { encoding: "utf8" }));
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { page: main, errors } = app;
    if (shots) mkdirSync(shots, { recursive: true });

    // 1. The Auto command on the JPEG: exposure (and recovery) from a render of the photo.
    await main.waitForSelector(`[data-testid=browser] [data-path="${jpeg}"]`, { timeout: 20000 });
    await main.click(`[data-testid=browser] [data-path="${jpeg}"]`);
    await main.waitForSelector(`.viewer[data-shown="${jpeg}"]`, { timeout: 60000 });
    // The keys are listened to once the page has started.
    await main.waitForSelector('#main-root[data-started="1"]', { timeout: 60000 });
    await main.keyboard.press("Control+l");
    const adjust = await waitFor("an automatic exposure in the sidecar", async () => {
      const a = sidecarOf(jpeg)?.adjust;
      return a && typeof a.exposure === "number" && a.exposure !== 0 ? a : null;
    }, 180000);
    if (Math.abs(adjust.exposure) > 3) fail(`exposure ${adjust.exposure} is out of the automatic range`);

    // 2. The Auto button's menu lists the parts with their switches.
    await main.click('[data-menu="adj.auto"]');
    await main.waitForSelector(".ctx-item", { timeout: 5000 });
    const items = await main.$$eval(".ctx-item", (els) => els.map((e) => e.textContent ?? ""));
    if (items.length < 8) fail(`the Auto menu lists ${items.length} items: ${items.join(" | ")}`);
    if (shots) await main.screenshot({ path: join(shots, "auto-menu.png") });
    await main.keyboard.press("Escape");
    await main.mouse.click(700, 10);

    // 3. The colour checker on the raw sample: four corners of something that is not a chart
    // (inside the photo, which the viewer shows letterboxed in the middle of its canvas).
    await main.click(`[data-testid=browser] [data-path="${raw}"]`);
    await main.waitForSelector(`.viewer[data-shown="${raw}"]`, { timeout: 60000 });
    await main.click(".tp-tab[data-tab=color]");
    const begin = main.locator("[data-testid=chart-begin]");
    await begin.waitFor({ timeout: 20000 });
    if (shots) await main.locator("[data-testid=tool-panel]").screenshot({ path: join(shots, "colour-tools.png") });
    await begin.click();
    const canvas = await main.locator(".viewer-canvas").boundingBox();
    if (!canvas) fail("no viewer canvas");
    for (const [fx, fy] of [[0.35, 0.45], [0.65, 0.45], [0.65, 0.6], [0.35, 0.6]]) {
      await main.mouse.click(canvas.x + canvas.width * fx, canvas.y + canvas.height * fy);
      await sleep(300);
    }
    if (shots) await main.screenshot({ path: join(shots, "chart-points.png") });
    await waitFor("the chart tool to finish", async () => (await main.evaluate(() => document.querySelector("[data-testid=chart-begin]")?.textContent ?? "")).includes("🎯"), 180000);
    const profile = sidecarOf(raw)?.adjust?.profile ?? null;
    if (profile && String(profile).startsWith("hvchart:")) fail(`a photo without a chart got the profile ${profile}`);
    // 4. The generated chart, clicked from the black patch round the other way.
    await main.click(`[data-testid=browser] [data-path="${chart}"]`);
    await main.waitForSelector(`.viewer[data-shown="${chart}"]`, { timeout: 60000 });
    await sleep(1000);
    await main.locator("[data-testid=chart-begin]").click();
    const box = await main.locator(".viewer-canvas").boundingBox();
    const scale = Math.min(box.width / layout.width, box.height / layout.height);
    const left = box.x + (box.width - layout.width * scale) / 2;
    const top = box.y + (box.height - layout.height * scale) / 2;
    for (const i of [2, 1, 0, 3]) {
      const [fx, fy] = layout.corners[i];
      await main.mouse.click(left + fx * layout.width * scale, top + fy * layout.height * scale);
      await sleep(300);
    }
    const camera = `${layout.make} ${layout.model}`;
    await waitFor("the chart profile applied", async () => sidecarOf(chart)?.adjust?.profile === `hvchart:${camera}`, 120000);
    const stored = JSON.parse(readFileSync(join(env.XDG_CONFIG_HOME, "halvane", "chartProfiles.json"), "utf8"));
    const rec = stored[camera];
    if (!rec?.chart || rec.lookDims?.join() !== "90,16,1" || rec.look?.length !== 90 * 16 * 3) fail(`no chart profile stored for ${camera}`);
    const status = await main.evaluate(() => document.querySelector(".topbar")?.textContent ?? "");
    if (shots) await main.screenshot({ path: join(shots, "chart-done.png") });
    console.log(`e2e colourtools: chart ΔE ${rec.chart.dE0.toFixed(2)} -> ${rec.chart.dE.toFixed(2)}; ${status.slice(-90)}`);

    if (shots) {
      // The sections of the tools, every fold open.
      await main.setViewportSize({ width: 1400, height: 3000 });
      for (const tab of ["exposure", "color"]) {
        await main.click(`.tp-tab[data-tab=${tab}]`);
        await sleep(300);
        for (const head of await main.$$(".tp-body .sec:not(.open) > .sec-h")) await head.click().catch(() => undefined);
        await sleep(400);
        await main.locator("[data-testid=tool-panel]").screenshot({ path: join(shots, `tab-${tab}.png`) });
      }
    }
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e colourtools: ok (Ctrl+L exposure ${adjust.exposure}; the chart tool refused a photo without a chart and profiled the generated chart)`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("colourtools", main);
