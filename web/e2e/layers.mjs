// The Layers & Retouch tab in Chromium: making layers from the buttons, renaming in place,
// the layer menu, the mask and layer sections of an active layer, the spot section, the AI
// row's answer without the vision tool, and screenshots of the tab and the summary.
// Usage: node e2e/layers.mjs [folder for the screenshots]
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fail, runBundleCases, runCheck, shootTab } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PHOTO = "/photos/a.dng";

const cases = [];
const test = (name, fn) => cases.push({ name, fn });
const layersOf = (page) => page.evaluate((p) => window.hvPanels.state().sidecars[p].adjust.layers, PHOTO);

test("the buttons make layers, the list renames in place and the menu duplicates and deletes", async (page, shots) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.evaluate(() => window.hvPanels.state().showTab("local"));
  const layersCard = page.locator('[data-key="t:Layers"]');
  await layersCard.getByRole("button", { name: "+ Brush" }).click();
  await layersCard.getByRole("button", { name: "+ Radial" }).click();
  let list = await layersOf(page);
  if (list.map((l) => `${l.name}/${l.mask.type}`).join() !== "Brush/brush,Radial gradient/radial") fail(`layers: ${JSON.stringify(list.map((l) => l.name))}`);
  if ((await page.evaluate(() => window.hvPanels.state().tool)) !== "radial") fail("the radial tool is not on");
  // The top of the list is the last layer.
  const rows = layersCard.locator(".ly-row .ly-name");
  if ((await rows.first().textContent()) !== "Radial gradient") fail(`first row: ${await rows.first().textContent()}`);
  await rows.first().dblclick();
  const field = layersCard.locator(".ly-rename");
  await field.fill("  Sky  ");
  await field.press("Enter");
  list = await layersOf(page);
  if (list[1].name !== "Sky") fail(`renamed to ${JSON.stringify(list[1].name)}`);
  await layersCard.locator(".ly-row", { hasText: "Brush" }).click({ button: "right" });
  await page.locator(".ctx-item", { hasText: "레이어 복제" }).click();
  list = await layersOf(page);
  if (list.map((l) => l.name).join() !== "Brush,Brush 복사,Sky") fail(`after duplicating: ${list.map((l) => l.name)}`);
  const card = await shootTab(page, shots, "local", "tab-local", 4200);
  for (const k of ["spots", "t:Layers", "t:Mask", "t:Layer Adjustments", "t:Layer Levels", "t:Layer Curve", "t:Layer Color Balance", "t:Layer Color Editor", "t:Layer Skin Tone", "t:Layer Detail"])
    if (!card.includes(k)) fail(`local tab lacks ${k}: ${card}`);
  for (const [key, name] of [["t:Layers", "layers"], ["t:Mask", "mask"], ["t:Layer Adjustments", "layer-adjustments"], ["t:Layer Color Balance", "layer-balance"]])
    await page.locator(`[data-key="${key}"]`).screenshot({ path: join(shots, `${name}.png`) });
  await page.locator('[data-key="t:Layers"] .ly-row', { hasText: "Brush 복사" }).click({ button: "right" });
  await page.locator(".ctx-item", { hasText: "레이어 삭제" }).click();
  list = await layersOf(page);
  if (list.length !== 2) fail(`after deleting: ${list.map((l) => l.name)}`);
  if ((await page.evaluate(() => window.hvPanels.state().activeLayer)) !== null) fail("deleting the active layer did not select the background");
});

test("the mask section edits the active layer: invert, opacity, luma range and colour range", async (page) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.evaluate(() => window.hvPanels.state().showTab("local"));
  await page.locator('[data-key="t:Layers"]').getByRole("button", { name: "+ Brush" }).click();
  const mask = page.locator('[data-key="t:Mask"]');
  await mask.locator("label", { hasText: "Invert" }).click();
  await mask.locator("label", { hasText: "Luma range" }).click();
  await mask.locator("label", { hasText: "Color range" }).click();
  const m = (await layersOf(page))[0].mask;
  if (!m.invert || !m.luma.enabled || !m.color.enabled || m.color.hue !== 25) fail(`mask: ${JSON.stringify(m)}`);
  await mask.getByRole("button", { name: "Fill" }).click();
  const filled = (await layersOf(page))[0].mask.strokes;
  if (filled.length !== 1 || filled[0].size !== 2) fail(`fill: ${JSON.stringify(filled)}`);
});

test("the AI row shows the vision tool's reason; the summary lists the layers", async (page, shots) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.evaluate(() => window.hvPanels.state().showTab("local"));
  await page.locator('[data-key="t:Layers"]').getByRole("button", { name: "사람", exact: true }).click();
  const err = page.locator('[data-key="t:Layers"] .ly-error');
  await err.waitFor({ timeout: 5000 });
  const text = await err.textContent();
  if (!text) fail("no error shown");
  if ((await layersOf(page)).length !== 0) fail("a layer was made without a mask");
  await page.locator('[data-key="t:Layers"]').getByRole("button", { name: "+ Fill" }).click();
  await shootTab(page, shots, "adjust", "tab-adjust");
  const mini = page.locator('[data-key="layersmini"]');
  if ((await mini.locator(".ly-row").count()) !== 2) fail("the summary does not list background and the layer");
  await mini.screenshot({ path: join(shots, "layersmini.png") });
});

test("the spot section shows the count and the settings of the active spot", async (page, shots) => {
  await page.evaluate(() => window.hvPanels.mountPanel());
  await page.evaluate((p) => {
    const s = window.hvPanels.state();
    s.update((a) => void a.spots.push({ x: 0.3, y: 0.3, sx: 0.33, sy: 0.3, r: 0.012, feather: 0.5, opacity: 1, mode: "heal" }), { commit: true });
    window.hvPanels.setState({ activeSpot: 0 });
    void p;
  }, PHOTO);
  await page.evaluate(() => window.hvPanels.state().showTab("local"));
  const spots = page.locator('[data-key="spots"]');
  await spots.getByRole("button", { name: "Delete spot (⌫)" }).waitFor();
  await spots.screenshot({ path: join(shots, "spots.png") });
  await spots.getByRole("button", { name: "Clone" }).click();
  const mode = await page.evaluate((p) => window.hvPanels.state().sidecars[p].adjust.spots[0].mode, PHOTO);
  if (mode !== "clone") fail(`the active spot's mode is ${mode}`);
  await spots.getByRole("button", { name: "Delete spot (⌫)" }).click();
  const n = await page.evaluate((p) => window.hvPanels.state().sidecars[p].adjust.spots.length, PHOTO);
  if (n !== 0) fail(`spots left: ${n}`);
});

runCheck("layers", () => runBundleCases("layers", join(here, "panelsEntry.tsx"), "hvPanels", cases));
