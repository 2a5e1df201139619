// The tool panel and the editors in Chromium: hiding tabs, the held reset, a card refused by
// another tab, the white balance and base characteristics sections, curve end points, the
// levels black point, and screenshots of the wheels and the colour sections.
// Usage: node e2e/panels.mjs [folder for the screenshots]
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fail, runBundleCases, runCheck, shootTab, sleep } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

const menuItem = (page, text) => page.locator(".ctx-item", { hasText: text }).first();

test("hiding the active tab goes to Quick", async (page) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.waitForSelector(".tp-tab[data-tab=exposure].on");
  await page.click(".tp-tab[data-tab=exposure]", { button: "right" });
  await menuItem(page, "Exposure 탭 숨기기").click();
  await page.waitForSelector(".tp-tab[data-tab=quick].on");
  if (await page.$(".tp-tab[data-tab=exposure]")) fail("the hidden tab is still in the strip");
  if ((await page.evaluate(() => window.hvPanels.state().tab)) !== "quick") fail("the store's tab is not quick");
  const stored = await page.evaluate(() => localStorage.getItem("halvane.hiddenTabs"));
  if (stored !== '["exposure"]') fail(`stored hidden tabs: ${stored}`);
});

test("holding reset 300 ms previews without the tool and releasing changes nothing", async (page) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.evaluate(() => {
    const s = window.hvPanels.state();
    s.update((a) => void (a.exposure = 1.5), { commit: true });
  });
  const reset = page.locator('[data-key="exposure"] .sec-reset');
  const box = await reset.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(300);
  const preview = await page.evaluate(() => window.hvPanels.state().previewAdjust?.exposure ?? null);
  if (preview !== 0) fail(`while held the preview has exposure ${preview}`);
  await page.mouse.up();
  const after = await page.evaluate(() => ({ e: window.hvPanels.state().sidecars["/photos/a.dng"].adjust.exposure, p: window.hvPanels.state().previewAdjust }));
  if (after.e !== 1.5 || after.p !== null) fail(`after the release: ${JSON.stringify(after)}`);
  // A plain click does reset.
  await reset.click();
  const clicked = await page.evaluate(() => window.hvPanels.state().sidecars["/photos/a.dng"].adjust.exposure);
  if (clicked !== 0) fail(`a click left exposure ${clicked}`);
});

test("a card outside the movable sections dropped on another tab is refused with the toast", async (page) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.click(".tp-tab[data-tab=crop]");
  const head = page.locator('[data-key="t:Crop"] .sec-h');
  const box = await head.boundingBox();
  await page.mouse.move(box.x + 40, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(480);
  const target = await page.locator(".tp-tab[data-tab=exposure]").boundingBox();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.waitForSelector("[data-testid=toast]", { timeout: 2000 });
  const text = await page.locator("[data-testid=toast] .toast-text").first().textContent();
  if (!text.startsWith("이 도구는 다른 탭으로 옮길 수 없어요")) fail(`toast: ${text}`);
  const layout = await page.evaluate(() => localStorage.getItem("halvane.sectionLayout"));
  if (layout !== null) fail(`the layout changed: ${layout}`);
});

test("a movable card dragged onto another tab moves there", async (page) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  const head = page.locator('[data-key="exposure"] .sec-h');
  const box = await head.boundingBox();
  await page.mouse.move(box.x + 40, box.y + box.height / 2);
  await page.mouse.down();
  await sleep(480);
  const target = await page.locator(".tp-tab[data-tab=color]").boundingBox();
  await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 });
  await page.mouse.up();
  const layout = JSON.parse(await page.evaluate(() => localStorage.getItem("halvane.sectionLayout")));
  if (!layout?.exposure?.removed?.includes("exposure") || !layout?.color?.added?.includes("exposure")) fail(`layout: ${JSON.stringify(layout)}`);
  if (await page.$('[data-key="exposure"]')) fail("the card is still in its old tab");
});

test("the colour tab: white balance from the camera's own balance, presets, and base characteristics", async (page, shots) => {
  await page.evaluate(() => {
    window.hvPanels.giveRawInfo();
    window.hvPanels.mountPanel();
  });
  await page.click(".tp-tab[data-tab=color]");
  await page.waitForSelector('[data-key="wb"] .sl-row');
  await page.waitForSelector('[data-key="base"] .base-chips');
  const shown = await page.locator('[data-key="wb"] .sl-num').first().inputValue();
  if (!(Number(shown) > 3000 && Number(shown) < 9000)) fail(`the as-shot kelvin shown: ${shown}`);
  await page.locator('[data-key="wb"] .wb-mode select').selectOption("Tungsten");
  const wb = await page.evaluate(() => window.hvPanels.state().sidecars["/photos/a.dng"].adjust.wb);
  if (wb.mode !== "custom" || wb.temp !== 2850 || wb.tint !== 0) fail(`after Tungsten: ${JSON.stringify(wb)}`);
  await page.locator("[data-key=wb]").screenshot({ path: join(shots, "white-balance.png") });
  await page.locator('[data-key="wb"] .sec-more').click();
  await page.waitForSelector(".ctx-item");
  await page.screenshot({ path: join(shots, "white-balance-menu.png") });
  await page.keyboard.press("Escape");
  await page.locator("[data-key=base]").screenshot({ path: join(shots, "base-characteristics.png") });
  await page.locator('[data-key="base"] .base-chip', { hasText: "High Contrast" }).click();
  const base = await page.evaluate(() => window.hvPanels.state().sidecars["/photos/a.dng"].adjust.base);
  if (base !== "contrast") fail(`the chip set base ${base}`);
});

test("curve end points survive a double-click; an inner point does not", async (page) => {
  await page.evaluate(() => window.hvPanels.mountEditors());
  const c = await page.locator("#curve canvas").boundingBox();
  const at = (x, y) => [c.x + x * c.width, c.y + (1 - y) * c.height];
  await page.mouse.dblclick(...at(0.005, 0.005));
  await page.mouse.dblclick(...at(0.995, 0.995));
  let pts = await page.evaluate(() => window.editors.pts);
  if (pts.length !== 3 || pts[0].x !== 0 || pts[2].x !== 1) fail(`after double-clicking the ends: ${JSON.stringify(pts)}`);
  await page.mouse.dblclick(...at(0.5, 0.6));
  pts = await page.evaluate(() => window.editors.pts);
  if (pts.length !== 2) fail(`the inner point stayed: ${JSON.stringify(pts)}`);
});

test("dragging the levels input black onto the white point stops 0.02 below it", async (page) => {
  await page.evaluate(() => window.hvPanels.mountEditors());
  const l = await page.locator("#levels canvas").boundingBox();
  await page.mouse.move(l.x + 1, l.y + 70);
  await page.mouse.down();
  await page.mouse.move(l.x + l.width + 20, l.y + 70, { steps: 8 });
  await page.mouse.up();
  const lv = await page.evaluate(() => window.editors.lv);
  if (Math.abs(lv.inB - 0.98) > 1e-9 || lv.inW !== 1) fail(`levels: ${JSON.stringify(lv)}`);
});

test("the wheels draw their hues where the angles say", async (page, shots) => {
  await page.evaluate(() => window.hvPanels.mountEditors());
  await page.locator("#wheels").screenshot({ path: join(shots, "wheels.png") });
  // The hue wheel's ring: red on the right, green at 120 degrees, blue at 240 (counter-clockwise).
  const px = await page.evaluate(() => {
    const c = document.querySelector(".hv-huewheel");
    const g = c.getContext("2d");
    const k = c.width / c.clientWidth;
    const r = (c.clientWidth / 2 - 5) * k;
    const cx = c.width / 2;
    return [0, 120, 240].map((deg) => {
      const a = (deg * Math.PI) / 180;
      return Array.from(g.getImageData(Math.round(cx + Math.cos(a) * r), Math.round(cx - Math.sin(a) * r), 1, 1).data.slice(0, 3));
    });
  });
  const top = (p) => p.indexOf(Math.max(...p));
  if (top(px[0]) !== 0 || top(px[1]) !== 1 || top(px[2]) !== 2) fail(`ring colours at 0/120/240: ${JSON.stringify(px)}`);
  // A press in the hue wheel sets hue by angle and amount by distance.
  const w = await page.locator(".hv-huewheel").boundingBox();
  await page.mouse.click(w.x + w.width / 2, w.y + 4);
  const got = await page.evaluate(() => window.editors.w);
  if (Math.abs(got.hue - 90) > 1 || got.amount < 85) fail(`a press at the top gave ${JSON.stringify(got)}`);
  await page.locator("#wheels").screenshot({ path: join(shots, "wheels-after.png") });
});

test("the tone and colour sections draw, and the midtone box stores 2^(1.5 x value)", async (page, shots) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  const exp = await shootTab(page, shots, "exposure", "tab-exposure");
  for (const k of ["exposure", "hdr", "levels", "curve", "clarity", "dehaze"]) if (!exp.includes(k)) fail(`exposure tab lacks ${k}: ${exp}`);
  const col = await shootTab(page, shots, "color", "tab-color");
  for (const k of ["balance", "bw", "coloreditor", "skin", "calib"]) if (!col.includes(k)) fail(`color tab lacks ${k}: ${col}`);
  await page.evaluate(() => window.hvPanels.state().showTab("exposure"));
  const box = page.locator('[data-key="levels"] input[title="미드톤 (Capture One 값)"]');
  await box.fill("2");
  await box.press("Enter");
  const gamma = await page.evaluate(() => window.hvPanels.state().sidecars["/photos/a.dng"].adjust.levels.gamma);
  if (gamma !== 2.8284) fail(`midtone 2 stored gamma ${gamma}`);
  if ((await box.inputValue()) !== "1.00") fail(`the box shows ${await box.inputValue()}`);
});

test("the detail, styles, crop and lens sections draw", async (page, shots) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  const det = await shootTab(page, shots, "detail", "tab-detail");
  for (const k of ["navigator", "sharpen", "noise", "moire", "grain", "diffusion"]) if (!det.includes(k)) fail(`detail tab lacks ${k}: ${det}`);
  const sty = await shootTab(page, shots, "styles", "tab-styles");
  if (!sty.includes("lut")) fail(`styles tab lacks lut: ${sty}`);
  const crop = await shootTab(page, shots, "crop", "tab-crop");
  for (const k of ["t:Crop", "t:Orientation", "keystone", "lens", "lcc"]) if (!crop.includes(k)) fail(`crop tab lacks ${k}: ${crop}`);
});

for (const lang of ["en", "ko"]) {
  test(`the Portrait Retouch tab with two people (${lang})`, async (page, shots) => {
    await page.evaluate((l) => window.hvPanels.givePeople(l), lang);
    await page.evaluate(() => window.hvPanels.mountPanel());
    const cards = await shootTab(page, shots, "portrait", `tab-portrait-${lang}`, 5200);
    const want = ["peoplebar", "portraitfind", "skinretouch", "eyefix", "makeup", "hair", "facefix", "backdrop", "liqface", "liqbody", "liqbrush"];
    if (cards.join() !== want.join()) fail(`the portrait cards: ${cards.join()}`);
    // The long English slider names wrap; none is cut off.
    const cut = await page.$$eval(".tp-body .sl-label", (els) => els.filter((e) => e.scrollWidth > e.clientWidth + 1).map((e) => e.textContent));
    if (cut.length) fail(`slider labels cut off: ${cut.join(", ")}`);
    const chips = await page.$$eval(".pt-chips button", (els) => els.map((e) => e.textContent));
    const all = lang === "en" ? "All People 2" : "모든 인물 2";
    if (chips[0] !== all || chips.length !== 3) fail(`the people chips: ${JSON.stringify(chips)}`);
    await page.locator('[data-key="liqface"] .pt-presets button').first().click();
    const face = await page.evaluate(() => window.hvPanels.state().sidecars["/photos/a.dng"].adjust.liquify?.face);
    if (face?.faceWidth !== -35) fail(`the V-line preset wrote ${JSON.stringify(face)}`);
  });
}

runCheck("panels", () => runBundleCases("panels", join(here, "panelsEntry.tsx"), "hvPanels", cases));
