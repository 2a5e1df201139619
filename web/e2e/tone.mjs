// End to end: the tone and crop tools against the real core in Chromium.
// 1. The .cube export over the core's identity image: a plain record gives the identity
//    within 1/255, and a record with layers and spots gives the same file.
// 2. On the sample folder: a crop drawn with the crop tool and a quarter turn reach the
//    photo's sidecar; the LUT export writes Output/LUT/<name>.cube beside the photo and
//    hands it to the file manager.
// Usage: node e2e/tone.mjs [path/to/halvane] [folder for the screenshots]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumPath, fail, fakeFileManager, isolatedHome, pageBundle, program, sleep, startHost, waitFor, sidecarOf, openApp, closeApp, runCheck } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const maker = resolve(dirname(program), "..", "tools", "make_sample_folder");
const shots = resolve(process.argv[3] ?? join(here, "..", "..", "build", "e2e-tone"));
const RAW = "sunset.dng";

async function identityCube(page, code) {
  await page.evaluate(code.js);
  return page.evaluate(async () => {
    const { cubeOf, defaultAdjust, newLayer } = window.hvToneE2E;
    const plain = await cubeOf(defaultAdjust(), "identity");
    const busy = defaultAdjust();
    busy.layers = [Object.assign(newLayer("full"), { adj: { ...newLayer("full").adj, exposure: 2 } })];
    busy.spots = [{ x: 0.5, y: 0.5, sx: 0.6, sy: 0.5, r: 0.05, feather: 0.5, opacity: 1, mode: "heal" }];
    const withLocal = await cubeOf(busy, "identity");
    const rows = plain.split("\n").slice(5).filter(Boolean);
    let worst = 0;
    rows.forEach((line, i) => {
      const want = [i % 33, Math.floor(i / 33) % 33, Math.floor(i / 1089)].map((v) => v / 32);
      line.split(" ").map(Number).forEach((v, k) => (worst = Math.max(worst, Math.abs(v - want[k]))));
    });
    return { lines: rows.length, worst, same: plain === withLocal, head: plain.split("\n").slice(0, 5) };
  });
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(maker)) fail(`no sample maker at ${maker}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-tone-");
  const fm = fakeFileManager(temp);
  env.PATH = `${fm.bin}:${env.PATH}`;
  const folder = join(temp, "sample-photos");
  execFileSync(maker, [folder]);
  const raw = join(folder, RAW);
  const code = await pageBundle(join(here, "toneEntry.ts"), "hvToneE2E");
  const host = startHost(env, ["--", folder]);
  let browser;
  mkdirSync(shots, { recursive: true });
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { page: main, errors } = app;

    // 1. The identity LUT.
    const cube = await identityCube(main, code);
    if (cube.lines !== 35937) fail(`the LUT has ${cube.lines} data lines`);
    if (cube.worst > 1 / 255 + 1e-6) fail(`the identity LUT is off by ${(cube.worst * 255).toFixed(2)}/255`);
    if (!cube.same) fail("layers and spots changed the LUT");
    if (cube.head[0] !== 'TITLE "identity"' || cube.head[2] !== "LUT_3D_SIZE 33") fail(`header: ${cube.head.join(" | ")}`);

    // 2. Crop and turn the raw photo with the tools.
    await main.waitForSelector(`[data-testid=browser] [data-path="${raw}"]`, { timeout: 20000 });
    await main.click(`[data-testid=browser] [data-path="${raw}"]`);
    await main.waitForSelector(`.viewer[data-shown="${raw}"]`, { timeout: 60000 });
    await main.click(".tp-tab[data-tab=crop]");
    // Shown in Korean here ("크롭 도구 (C)").
    await main.locator('[data-key="t:Crop"] .sec-row button').first().click();
    await sleep(1500);
    const canvas = await main.locator(".viewer canvas.viewer-overlay").boundingBox();
    // The photo fills the viewer's width or height; its top-left handle is where the frame starts.
    const corner = await main.evaluate(() => {
      const c = document.querySelector(".viewer canvas.viewer-overlay");
      const g = c.getContext("2d");
      const d = g.getImageData(0, 0, c.width, c.height).data;
      // The first white handle pixel, scanning rows: the top-left handle.
      for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
        const i = (y * c.width + x) * 4;
        if (d[i] > 240 && d[i + 1] > 240 && d[i + 2] > 240 && d[i + 3] > 240) return { x: x / (c.width / c.clientWidth) + 3, y: y / (c.height / c.clientHeight) + 3 };
      }
      return null;
    });
    if (!corner) fail("the crop tool drew no handles");
    await main.screenshot({ path: join(shots, "crop-tool.png") });
    await main.mouse.move(canvas.x + corner.x, canvas.y + corner.y);
    await main.mouse.down();
    await main.mouse.move(canvas.x + corner.x + 80, canvas.y + corner.y + 50, { steps: 8 });
    await main.mouse.up();
    await main.screenshot({ path: join(shots, "crop-dragged.png") });
    await main.keyboard.press("Enter");
    await main.locator('[data-key="t:Orientation"] .sec-row button').nth(1).click();
    const side = await waitFor("the crop and the turn in the sidecar", async () => {
      const a = sidecarOf(raw)?.adjust;
      return a && a.rotate === 1 && a.crop && a.crop.w < 0.95 && a.crop.h < 0.95 ? a : null;
    }, 10000);
    await main.screenshot({ path: join(shots, "cropped-turned.png") });

    // 3. The LUT export of the photo.
    await main.click(".tp-tab[data-tab=styles]");
    await main.locator("button", { hasText: "이 색 보정을 LUT로 내보내기…" }).click();
    const lut = join(folder, "Output", "LUT", "sunset.cube");
    await waitFor(`the LUT at ${lut}`, async () => existsSync(lut), 60000);
    const text = readFileSync(lut, "utf8");
    if (!text.startsWith('TITLE "sunset"\n') || text.split("\n").length !== 5 + 35937 + 1) fail("the exported LUT is not a 33-point cube");
    await waitFor("the file manager hand-off", async () => existsSync(fm.note) && readFileSync(fm.note, "utf8").includes("sunset.cube"), 30000);
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e tone: ok (identity LUT within ${(cube.worst * 255).toFixed(2)}/255; crop ${side.crop.w.toFixed(3)} x ${side.crop.h.toFixed(3)}, rotate ${side.rotate}; screenshots in ${shots})`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("tone", main);
