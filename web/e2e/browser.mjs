// End to end: the browser on a generated folder of dated photos. Day headers, the thumbnail
// queue (at most six requests in flight, none for far cells), the Ctrl marquee, stacks opening
// and closing, a rename from the cell menu, the HDR merge's status, the face view with the
// vision tool on a portrait, the edited thumbnail's stored preview reused after a change and change back,
// the bar's photo and size menus, and "따뜻하게" from the as-shot balance.
// Usage: node e2e/browser.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { chromiumPath, fail, isolatedHome, program, samplesDir, sleep, startHost, waitFor, openApp, closeApp, runCheck } from "./harness.mjs";
import { watchPage } from "./pageWatch.mjs";
import { makeDatedFolder } from "./photoFolder.mjs";

const maker = resolve(dirname(program), "..", "tools", "make_sample_folder");
const shots = process.argv[3] ? resolve(process.argv[3]) : null;
const COUNT = 150;

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(maker)) fail(`no sample maker at ${maker}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-browser-");
  const folder = join(temp, "Shoot");
  const photos = makeDatedFolder(maker, folder, COUNT, { days: 3, burst: 5 });
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url, { init: watchPage });
    browser = app.browser;
    const { page: page, errors } = app;
    await page.waitForSelector(`[data-testid=browser] [data-path="${photos[0]}"]`, { timeout: 20000 });
    const status = () => page.evaluate(() => document.querySelector(".toast:last-child")?.textContent ?? "");
    const cellPaths = () => page.$$eval("[data-testid=browser] .thumb[data-path]", (els) => els.map((e) => e.getAttribute("data-path")));

    // 1. Grid, sorted by date: one header per capture day; far cells are not built.
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']");
    await page.click(".browser-settings .bs-opt:text-is('그리드')");
    await page.click(".browser-settings .bs-opt:text-is('날짜')");
    await page.click(".browser-settings .bs-close");
    await page.waitForSelector(".browser.grid .day-header");
    await waitFor("the first screen of thumbnails", async () => (await page.$$(".browser.grid .thumb img")).length >= 20, 60000);
    const headers = await page.$$eval(".day-header", (els) => els.map((e) => e.textContent));
    const built = (await cellPaths()).length;
    if (built >= COUNT) fail(`all ${COUNT} cells were built`);
    // Nothing was asked for cells far below the view (the last day's photos).
    await sleep(1000);
    const askedFirst = await page.evaluate(() => window.__thumbWatch.asked);
    const far = askedFirst.filter((p) => photos.indexOf(p) >= 100);
    if (far.length) fail(`thumbnails asked for far cells: ${far.slice(0, 3).join(", ")}`);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "browser-grid.png") });
    }
    // Scroll to the end: every day's header has been shown once, in order.
    const seenHeaders = new Set(headers);
    for (let i = 0; i < 200 && seenHeaders.size < 3; i++) {
      await page.evaluate((i) => {
        const el = document.querySelector("[data-testid=browser-scroll]");
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) el.scrollTo(0, 0);
        else el.scrollBy(0, 600);
      }, i);
      await sleep(60);
      for (const h of await page.$$eval(".day-header", (els) => els.map((e) => e.textContent))) seenHeaders.add(h);
    }
    if (seenHeaders.size !== 3) fail(`day headers: ${[...seenHeaders].join(" | ")}`);
    const watch = await page.evaluate(() => window.__thumbWatch);
    if (watch.max > 6) fail(`${watch.max} thumb requests were in flight at once`);
    await page.evaluate(() => document.querySelector("[data-testid=browser-scroll]").scrollTo(0, 0));
    await sleep(300);

    // 2. A Ctrl marquee adds the cells it touches to the selection.
    await page.click(`[data-path="${photos[0]}"]`);
    const grid = await page.$("[data-testid=browser-scroll]");
    const gb = await grid.boundingBox();
    const c1 = await (await page.$(`[data-path="${photos[1]}"]`)).boundingBox();
    const c3 = await (await page.$(`[data-path="${photos[3]}"]`)).boundingBox();
    // From the gap right of the last cell of the first row, over cells 2..4 of it.
    await page.keyboard.down("Control");
    await page.mouse.move(c3.x + c3.width + 3, c3.y + 4);
    await page.mouse.down();
    await page.mouse.move(c1.x + 10, c1.y + 20, { steps: 5 });
    await page.waitForSelector(".marquee");
    await page.mouse.up();
    await page.keyboard.up("Control");
    const selected = await page.$$eval(".thumb.sel", (els) => els.map((e) => e.getAttribute("data-path")));
    for (const p of [photos[0], photos[1], photos[2], photos[3]]) if (!selected.includes(p)) fail(`the marquee left ${p} out: ${selected.join(", ")} (grid at ${gb.x},${gb.y})`);

    // 3. An HDR merge of two photos of different sizes, run from the palette, reports the merge's failure.
    await page.click(`[data-path="${photos[0]}"]`);
    await page.click(`[data-path="${photos[1]}"]`, { modifiers: ["Control"] });
    await page.keyboard.press("Shift+Control+K");
    await page.waitForSelector("[data-testid=palette] input");
    await page.keyboard.type("HDR 합치기");
    await page.keyboard.press("Enter");
    await waitFor("the HDR failure", async () => (await page.$$eval(".toast", (els) => els.map((e) => e.textContent))).some((t) => /^HDR 병합 실패: \S/.test(t)), 10000);

    // 3b. The edited thumbnail: a change renders one preview, a second change another, and
    // changing back shows the first again without rendering.
    const edited = photos[2];
    // Selected but not current: a ⌘-click makes the photo it adds current.
    await page.click(`[data-path="${edited}"]`);
    await page.click(`[data-path="${photos[1]}"]`, { modifiers: ["Control"] });
    const quick = async (entry) => {
      await page.click(`[data-path="${edited}"]`, { button: "right" });
      await page.click(`.ctx-menu >> text=${entry}`);
    };
    const renders = () => page.evaluate((p) => window.__thumbWatch.decodes[p] ?? 0, edited);
    const shownSrc = () => page.$eval(`[data-path="${edited}"] .thumb-img img`, (i) => i.src).catch(() => "");
    const thumbSrc = await shownSrc();
    await quick("대비 +10");
    await waitFor("the first edited preview", async () => (await renders()) === 1 && (await shownSrc()) !== thumbSrc, 180000);
    const firstSrc = await shownSrc();
    await quick("노출 +⅓");
    await waitFor("the second edited preview", async () => (await renders()) === 2 && (await shownSrc()) !== firstSrc, 180000);
    await quick("노출 −⅓");
    const preview = join(folder, ".halvane", "shot_0003.jpg.preview.jpg");
    await waitFor("the first preview again", async () => (await shownSrc()) !== firstSrc && existsSync(preview), 180000);
    await sleep(2500);
    if ((await renders()) !== 2) fail(`changing back rendered again (${await renders()} renders)`);
    // 4. Stacks: bursts of five become stacks; opening one shows its members, closing hides them.
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']");
    await page.click(".browser-settings .bs-check:has-text('연사·브라케팅 묶기') input");
    await page.click(".browser-settings .bs-close");
    await waitFor("stack badges", async () => (await page.$$(".stack-badge")).length > 0);
    if (await page.$(`[data-path="${photos[1]}"]`)) fail("a stack member shows while its stack is closed");
    await page.click(`[data-path="${photos[0]}"] .stack-badge`);
    await page.waitForSelector(`[data-path="${photos[1]}"].in-stack`);
    await page.click(`[data-path="${photos[0]}"] .stack-badge`);
    await waitFor("the stack to close", async () => !(await page.$(`[data-path="${photos[1]}"]`)));
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']");
    await page.click(".browser-settings .bs-check:has-text('연사·브라케팅 묶기') input");
    await page.click(".browser-settings .bs-close");

    // 4b. The bar's photo menu runs the merge's limit check; the settings button's menu sets a preset size.
    // A photo outside the selection: it alone is selected.
    await page.click(`[data-path="${photos[8]}"]`);
    await waitFor("one photo selected", async () => (await page.$$(".thumb.sel")).length <= 1, 5000);
    await page.click(".browser-bar .bb-menu");
    await page.click(".ctx-menu >> text=HDR 병합 (2–9장)");
    await waitFor("the merge's limit status", async () =>
      (await page.$$eval(".toast", (els) => els.map((e) => e.textContent))).some((t) => t.includes("HDR 병합: 사진을 2–9장 선택하세요")), 10000);
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']", { button: "right" });
    await page.click(".ctx-menu >> text=크게");
    await waitFor("cells 230 px wide", async () => Math.round((await (await page.$(`[data-path="${photos[0]}"]`)).boundingBox()).width) === 230, 5000);
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']", { button: "right" });
    if (!(await page.$(".ctx-menu :text-is('크게')"))) fail("the size menu lost its entries");
    await page.click(".ctx-menu >> text=보통");

    // Warmer from "as shot": a JPEG is shot at 6500 K, so it lands at 6700 K with its tint kept.
    await page.click(`[data-path="${photos[8]}"]`, { button: "right" });
    await page.click(".ctx-menu >> text=따뜻하게");
    const warmed = join(folder, ".halvane", "shot_0009.jpg.json");
    const wbOf = () => { try { return JSON.stringify(JSON.parse(readFileSync(warmed, "utf8")).adjust?.wb); } catch { return ""; } };
    await waitFor("the warmer balance in the sidecar", async () => wbOf() === JSON.stringify({ mode: "custom", temp: 6700, tint: 0 }), 20000).catch((e) => {
      throw new Error(`${e.message}: ${wbOf()}`);
    });

    // 5. Rename from the cell menu: the file and its sidecar move.
    const victim = photos[6];
    await page.click(`[data-path="${victim}"]`);
    await page.click(`[data-path="${victim}"] .dot >> nth=2`);
    await waitFor("the rating's sidecar", async () => existsSync(join(folder, ".halvane", "shot_0007.jpg.json")), 5000);
    await page.click(`[data-path="${victim}"]`, { button: "right" });
    await page.click(".ctx-menu >> text=이름 바꾸기…");
    await page.fill("[data-testid=dialog] input", "renamed_one");
    await page.keyboard.press("Enter");
    const renamed = join(folder, "renamed_one.jpg");
    await waitFor("the renamed file", async () => existsSync(renamed) && !existsSync(victim), 10000);
    await waitFor("the sidecar moved along", async () => existsSync(join(folder, ".halvane", "renamed_one.jpg.json")), 10000);
    await page.waitForSelector(`[data-path="${renamed}"]`);

    // 6. The face view with the vision tool: a portrait linked into the folder shows its face
    // crop (360 pixels square, where its thumbnail is 400), no cell reads as failed and the
    // thumbnails stay. The face view without the tool is the page's own tests' (the host finds
    // the tool this build made whatever HALVANE_VISION names).
    const portraitSample = join(samplesDir, "nasa-astronaut-portrait.png");
    if (!existsSync(portraitSample)) console.log(`e2e browser: the face view skipped: no ${portraitSample}`);
    else {
      const portrait = join(folder, "portrait.png");
      symlinkSync(portraitSample, portrait);
      const cell = `[data-testid=browser] [data-path="${portrait}"]`;
      // The folder watch lists it; cells are built only near the view, so scroll until it is.
      await waitFor("the portrait's cell", async () => {
        if (await page.$(cell)) return true;
        await page.evaluate(() => {
          const el = document.querySelector("[data-testid=browser-scroll]");
          if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) el.scrollTo(0, 0);
          else el.scrollBy(0, 600);
        });
        return false;
      }, 60000);
      await page.locator(cell).scrollIntoViewIfNeeded();
      // The face view asks the vision tool about every cell near the view, one call at a time;
      // with a screen of cells the portrait's answer waited minutes behind the others' on a
      // loaded machine. Rated and filtered, the portrait shows beside the one other rated photo.
      await page.click(`${cell} .dot >> nth=0`);
      const filter = ".browser-bar .bb-btn[title='보기 필터 — 별점·색상 태그·얼굴']";
      await page.click(filter);
      await page.click(".ctx-menu >> text='★ 이상'");
      await waitFor("the two rated photos alone", async () => (await cellPaths()).sort().join() === [portrait, renamed].sort().join(), 20000).catch(async (e) => {
        throw new Error(`${e.message}: ${(await cellPaths()).join(", ")}`);
      });
      await page.click(filter);
      await page.click(".ctx-menu >> text=얼굴 확대 보기");
      const cropShown = () => page.$eval(`${cell} .thumb-img img`, (i) => i.complete && i.naturalWidth === 360 && i.naturalHeight === 360).catch(() => false);
      const faceStart = Date.now();
      await waitFor("the portrait's face crop", cropShown, 300000);
      console.log(`e2e browser: the portrait's face crop after ${Math.round((Date.now() - faceStart) / 1000)} s`);
      if (await page.$(`${cell} .no-face`)) fail("the portrait reads as having no face");
      const toasts = await page.$$eval(".toast", (els) => els.map((e) => e.textContent));
      if (toasts.some((t) => /얼굴 인식을 쓸 수 없어요|얼굴 검사를 하지 못했어요/.test(t))) fail(`the face view reports a failure: ${toasts.join(" | ")}`);
      const imgs = await page.$$eval(".browser .thumb", (els) => els.filter((e) => e.querySelector("img")).length);
      if (imgs < 2) fail(`the face view shows ${imgs} pictures`);
      if (shots) await page.screenshot({ path: join(shots, "browser-faces.png") });
      await page.click(".browser-bar .bb-btn[title='보기 필터 — 별점·색상 태그·얼굴']");
      await page.click(".ctx-menu >> text=얼굴 확대 보기");
      await waitFor("the portrait's thumbnail back once the face view is off", async () => !(await cropShown()), 20000);
      await page.click(filter);
      await page.click(".ctx-menu >> text=모든 별점");
      await waitFor("every photo shown again", async () => (await cellPaths()).length > 2, 20000);
      await page.evaluate(() => document.querySelector("[data-testid=browser-scroll]").scrollTo(0, 0));
    }

    // 7. The list view.
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']");
    await page.click(".browser-settings .bs-opt:text-is('목록')");
    await page.click(".browser-settings .bs-close");
    await page.waitForSelector(".list-row");
    if (shots) await page.screenshot({ path: join(shots, "browser-list.png") });
    await page.click(".browser-bar .bb-btn[title='정렬·표시 설정']");
    await page.click(".browser-settings .bs-opt:text-is('썸네일')");
    await page.click(".browser-settings .bs-opt:text-is('필름스트립')");
    await page.click(".browser-settings .bs-close");
    if (shots) await page.screenshot({ path: join(shots, "browser-strip.png") });

    // 8. Four selected photos beside the viewer: four live cells, each drawn. Cells are built only
    // near the view, and the strip keeps the place the grid was scrolled to, so scroll to them.
    const reveal = (path) => waitFor(`the cell of ${path}`, async () => {
      if (await page.$(`[data-path="${path}"]`)) return true;
      await page.evaluate(() => {
        const el = document.querySelector("[data-testid=browser-scroll]");
        const atEnd = el.scrollLeft + el.clientWidth >= el.scrollWidth - 2 && el.scrollTop + el.clientHeight >= el.scrollHeight - 2;
        if (atEnd) el.scrollTo(0, 0);
        else el.scrollBy(el.clientWidth / 2, el.clientHeight / 2);
      });
      return false;
    }, 60000);
    await reveal(photos[10]);
    await page.locator(`[data-path="${photos[10]}"]`).scrollIntoViewIfNeeded();
    await page.click(`[data-path="${photos[10]}"]`);
    await reveal(photos[13]);
    await page.click(`[data-path="${photos[13]}"]`, { modifiers: ["Shift"] });
    await page.waitForSelector("[data-testid=compare]");
    await waitFor("four live cells", async () => (await page.$$(".cmp-live[data-live='1'] canvas")).length === 4, 60000);
    await sleep(1500);
    const drawn = [];
    for (const c of await page.$$(".cmp-live canvas")) {
      const png = await c.screenshot();
      drawn.push(png.length);
    }
    // A canvas left blank compresses to a few hundred bytes; a drawn photo to far more.
    if (drawn.some((n) => n < 2000)) fail(`a live cell drew nothing: ${drawn.join(", ")} bytes`);
    if (shots) await page.screenshot({ path: join(shots, "browser-compare.png") });

    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    const left = readdirSync(folder).filter((n) => n.endsWith(".jpg")).length;
    console.log(`e2e browser: ok (${built} of ${COUNT} cells built, at most ${watch.max} thumbnails in flight, ${left} photos, status "${await status()}")`);
  } catch (e) {
    if (shots && browser) {
      for (const c of browser.contexts()) for (const p of c.pages()) await p.screenshot({ path: join(shots, "browser-failed.png") }).catch(() => {});
    }
    throw e;
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("browser", main);
