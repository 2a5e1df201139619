// End to end on the headless host: keywords typed with two photos selected reach both photos'
// sidecars, and the keyword library and the metadata presets are stored in the settings store
// and read back by a fresh page.
// Usage: node e2e/meta.mjs [path/to/halvane]
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { call, chromiumPath, closeApp, fail, isolatedHome, openApp, program, runCheck, sidecarOf, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-meta-");
  const folder = join(temp, "shoot");
  mkdirSync(folder);
  const photos = ["a.jpg", "b.jpg"].map((n) => join(folder, n));
  for (const p of photos) writeFileSync(p, TINY_JPEG);
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const address = await host.address;
    const app = await openApp(address.url);
    browser = app.browser;
    const { page, errors } = app;
    const cell = (p) => `[data-testid=browser] [data-path="${p}"]`;
    await page.waitForSelector(cell(photos[1]), { timeout: 20000 });
    await page.click(cell(photos[0]));
    await page.click(cell(photos[1]), { modifiers: ["Control"] });
    await page.click(".tp-tab[data-tab=meta]");
    await page.waitForSelector('.sec[data-key="iptc"]');
    // The two libraries' sections appear once the settings store has answered, which can be after
    // the tab is drawn: open the folded sections only when all are there.
    await page.waitForSelector('.sec[data-key="kwlib"]');
    await page.waitForSelector('.sec[data-key="metapresets"]');
    for (const head of await page.$$(".tp-body .sec:not(.open) > .sec-h")) await head.click();

    const entry = page.locator('input[placeholder="키워드 입력 후 Enter (쉼표로 여러 개)"]');
    await entry.fill("wedding, church, wedding");
    await entry.press("Enter");
    await waitFor("both sidecars to hold the keywords", () => photos.every((p) => JSON.stringify(sidecarOf(p)?.meta?.keywords) === '["wedding","church"]'));

    // A keyword group with one keyword, and a preset from the current photo's information.
    await page.click("text=+ 키워드 그룹");
    await page.waitForSelector("[data-testid=dialog] input");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".kw-group", { timeout: 5000 }).catch(() => fail(`no keyword group was made ${errors.join("; ")}`));
    const groupEntry = page.locator('.kw-group input[placeholder="키워드 추가 후 Enter"]');
    await groupEntry.fill("bride, groom");
    await groupEntry.press("Enter");
    await page.click("text=+ 지금 사진 정보로 프리셋 만들기");
    await page.keyboard.press("Enter");
    let last = "";
    await waitFor("the libraries in the settings store", async () => {
      const lib = await call(address, "read_settings", { name: "keywordLib" });
      const presets = await call(address, "read_settings", { name: "metaPresets" });
      last = JSON.stringify([lib, presets]);
      const one = (list, name, words) => Array.isArray(list) && list.length === 1 && list[0].name === name && list[0].keywords?.join() === words && Object.keys(list[0]).length === 2;
      return one(lib, "인물", "bride,groom") && one(presets, "내 정보", "wedding,church");
    }).catch(() => fail(`the settings store holds ${last}`));

    // A fresh page reads them back.
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']", { timeout: 30000 });
    await page.waitForSelector(cell(photos[0]), { timeout: 20000 });
    await page.click(cell(photos[0]));
    await page.click(".tp-tab[data-tab=meta]");
    await page.waitForSelector(".kw-group .chip", { timeout: 10000 });
    // The two libraries are read apart: the presets may come after the keywords.
    await page.waitForSelector(".meta-preset-name", { timeout: 10000 });
    const chips = await page.$$eval(".kw-group .chip", (els) => els.map((e) => e.textContent));
    if (chips.join(",") !== "bride,groom") fail(`library after reload: ${chips}`);
    const presetRows = await page.$$eval(".meta-preset-name", (els) => els.map((e) => e.textContent));
    if (presetRows.join(",") !== "▤ 내 정보") fail(`presets after reload: ${presetRows}`);
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e meta: ok (keywords in both sidecars; the keyword library and metadata presets round-trip the settings store)");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("meta", main);
