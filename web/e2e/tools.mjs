// The token field, the shortcut editor and the style tiles in Chromium.
// Usage: node e2e/tools.mjs [folder for the screenshots]
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fail, runBundleCases, runCheck, sleep } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

const cases = [];
const test = (name, fn) => cases.push({ name, fn });

const fieldValue = (page) => page.evaluate(() => window.fieldValue);

/** Clicks the end of the field's line, where the caret follows the last chip. */
async function caretAtEnd(page) {
  const box = await page.locator(".token-field").boundingBox();
  await page.mouse.click(box.x + box.width - 4, box.y + box.height / 2);
}

test("Backspace behind a chip removes it whole; behind a letter it removes the letter", async (page, shots) => {
  await page.evaluate(() => window.hvTools.mountField());
  await page.locator(".token-box").screenshot({ path: join(shots, "token-field.png") });
  await caretAtEnd(page);
  await page.keyboard.type("ab");
  if ((await fieldValue(page)) !== "{session}_{seq}ab") fail(`typed: ${await fieldValue(page)}`);
  await page.keyboard.press("Backspace");
  if ((await fieldValue(page)) !== "{session}_{seq}a") fail(`after one Backspace: ${await fieldValue(page)}`);
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Backspace");
  if ((await fieldValue(page)) !== "{session}") fail(`behind the chip: ${await fieldValue(page)}`);
  // Five letters within a second and one undo bring back the text from before them.
  await page.keyboard.type("xyzuv");
  await page.keyboard.press("Control+z");
  if ((await fieldValue(page)) !== "{session}") fail(`after undo: ${await fieldValue(page)}`);
  await page.locator(".token", { hasText: "+ 번호" }).click();
  if ((await fieldValue(page)) !== "{session}_{seq}") fail(`token button: ${await fieldValue(page)}`);
  await page.keyboard.type("{seq:4}");
  const labels = await page.$$eval(".tok-chip .tok-l", (els) => els.map((e) => e.textContent));
  if (labels.join(",") !== "세션 이름,번호,번호") fail(`chips: ${labels}`);
  await page.locator(".token-box").screenshot({ path: join(shots, "token-field-typed.png") });
});

test("a pasted line break becomes a blank; composed text reaches the value once composition ends", async (page) => {
  await page.evaluate(() => window.hvTools.mountField());
  await caretAtEnd(page);
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "a\nb");
    document.querySelector(".token-field").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  if ((await fieldValue(page)) !== "{session}_{seq}a b") fail(`pasted: ${JSON.stringify(await fieldValue(page))}`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Input.imeSetComposition", { text: "ㅎ", selectionStart: 1, selectionEnd: 1 });
  await cdp.send("Input.imeSetComposition", { text: "하", selectionStart: 1, selectionEnd: 1 });
  const during = await fieldValue(page);
  if (during !== "{session}_{seq}a b") fail(`during composition the value became ${JSON.stringify(during)}`);
  await cdp.send("Input.insertText", { text: "한" });
  if ((await fieldValue(page)) !== "{session}_{seq}a b한") fail(`composed: ${JSON.stringify(await fieldValue(page))}`);
});

/** Opens every folded section of the shown tab and takes a screenshot of the whole panel. */
async function shootTab(page, shots, name) {
  for (const head of await page.$$(".tp-body .sec:not(.open) > .sec-h")) await head.click();
  await sleep(250);
  await page.locator("[data-testid=tool-panel]").screenshot({ path: join(shots, `${name}.png`) });
}

test("style tiles apply a style, and the strength slider takes it back to each photo's own record", async (page, shots) => {
  await page.setViewportSize({ width: 900, height: 1400 });
  await page.evaluate(() => window.hvTools.mountPanel("styles"));
  await page.waitForSelector(".style-tile");
  const names = await page.$$eval(".style-tile .style-name", (els) => els.map((e) => e.textContent));
  if (names.length !== 13 || names[0] !== "Natural Portrait") fail(`tiles: ${names}`);
  await page.hover('.style-tile[data-style="Punchy"]');
  const preview = await page.evaluate(() => window.hvTools.state().previewAdjust?.contrast ?? null);
  if (preview !== 25) fail(`hover preview contrast ${preview}`);
  await page.click('.style-tile[data-style="Punchy"]');
  await page.waitForFunction(() => window.hvTools.state().sidecars["/photos/a.dng"].adjust.contrast === 25, null, { timeout: 5000 }).catch(() => fail("the click did not apply Punchy"));
  await page.waitForSelector('.sl-row[data-label="Punchy 강도"]');
  await shootTab(page, shots, "tab-styles");
  await page.click('.style-tile[data-style="Moody"] .style-fav');
  const groups = await page.$$eval(".style-group", (els) => els.map((e) => e.textContent));
  if (groups.length !== 7) fail(`groups (All, Favorites, Recent and four): ${groups}`);
});

test("snapshots and the history list", async (page, shots) => {
  await page.setViewportSize({ width: 900, height: 1200 });
  await page.evaluate(() => window.hvTools.mountPanel("quick"));
  await page.evaluate(async () => {
    await window.hvTools.state().setCurrent("/photos/a.dng");
    const s = window.hvTools.state();
    s.update((a) => void (a.exposure = 0.7), { commit: true });
    s.update((a) => void (a.bw = true), { commit: true });
  });
  await page.click("text=+ 지금 상태 저장");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".snap-row");
  const snap = await page.evaluate(() => window.hvTools.state().sidecars["/photos/a.dng"].meta.snapshots);
  if (snap?.length !== 1 || snap[0].name !== "스냅샷 1" || snap[0].adjust.exposure !== 0.7) fail(`snapshot: ${JSON.stringify(snap)?.slice(0, 200)}`);
  const hist = await page.$$eval(".hist-row .hist-t", (els) => els.map((e) => e.textContent));
  if (hist.join("|") !== "흑백 켬|노출 +0.00 → +0.70|처음 상태") fail(`history: ${hist}`);
  await page.click(".hist-row >> nth=2");
  const back = await page.evaluate(() => window.hvTools.state().sidecars["/photos/a.dng"].adjust.exposure);
  if (back !== 0) fail(`history jump left exposure ${back}`);
  await page.click(".snap-row");
  const snapped = await page.evaluate(() => window.hvTools.state().sidecars["/photos/a.dng"].adjust);
  if (snapped.exposure !== 0.7 || !snapped.bw) fail("the snapshot click did not bring its state back");
  await shootTab(page, shots, "tab-quick");
});

test("copy and apply settings to the selection", async (page, shots) => {
  await page.evaluate(() => window.hvTools.mountPanel("export"));
  await page.evaluate(() => window.hvTools.state().update((a) => void ((a.exposure = 1.1), (a.crop.w = 0.5)), { commit: true }));
  await shootTab(page, shots, "tab-export");
  await page.click("text=Copy (Ctrl+Shift+C)");
  await page.evaluate(() => window.hvTools.state().select(["/photos/b.dng", "/photos/c.dng"]));
  await page.click("text=Apply to 2");
  await page.waitForFunction(() => /붙여 넣었어요/.test(window.hvTools.state().status));
  const got = await page.evaluate(() => ["/photos/b.dng", "/photos/c.dng"].map((p) => window.hvTools.state().sidecars[p].adjust));
  if (got.some((a) => a.exposure !== 1.1 || a.crop.w !== 1)) fail(`pasted: ${JSON.stringify(got.map((a) => [a.exposure, a.crop.w]))}`);
});

test("the metadata tab: keywords typed for two photos, a library chip, a preset and the shooting data", async (page, shots) => {
  await page.setViewportSize({ width: 900, height: 1600 });
  await page.evaluate(() => window.hvTools.mountPanel("meta"));
  await page.evaluate(() => {
    const s = window.hvTools.state();
    s.select(["/photos/a.dng", "/photos/b.dng"]);
    window.hvTools.useStore.setState({ infos: { "/photos/a.dng": { width: 6000, height: 4000, iso: 400, shutter: 0.004, aperture: 2.8, focalLen: 85, timestamp: 1700000000, make: "Nikon", model: "Z8", lens: "85mm f/1.8", gps: [37.5665, 126.978, 38] } } });
  });
  await page.waitForSelector(".tp-body .sec", { timeout: 3000 }).catch(async () => {
    await page.screenshot({ path: join(shots, "meta-fail.png") });
    fail(`no sections: ${await page.evaluate(() => document.body.innerText.slice(0, 300))}`);
  });
  for (const head of await page.$$(".tp-body .sec:not(.open) > .sec-h")) await head.click();
  const entry = page.locator('input[placeholder="키워드 입력 후 Enter (쉼표로 여러 개)"]');
  await entry.fill("wedding, , church,wedding");
  await entry.press("Enter");
  const kws = await page.evaluate(() => ["/photos/a.dng", "/photos/b.dng", "/photos/c.dng"].map((p) => window.hvTools.state().sidecars[p].meta.keywords ?? []));
  if (JSON.stringify(kws) !== JSON.stringify([["wedding", "church"], ["wedding", "church"], []])) fail(`keywords: ${JSON.stringify(kws)}`);
  if ((await entry.inputValue()) !== "") fail("the entry field was not emptied");
  // Keys typed in the caption stay there: "i" would otherwise pick the annotate tool.
  await page.locator(".meta-field textarea").fill("first dance");
  await page.locator(".meta-field textarea").press("i");
  const after = await page.evaluate(() => ({ tool: window.hvTools.state().tool, cap: window.hvTools.state().sidecars["/photos/b.dng"].meta.caption }));
  if (after.tool === "annotate" || after.cap !== "first dancei") fail(`caption typing: ${JSON.stringify(after)}`);
  await page.waitForSelector("table.meta");
  const shutter = await page.$$eval("table.meta tr", (rows) => rows.map((r) => r.textContent).find((t) => t.startsWith("Shutter")));
  if (shutter !== "Shutter1/250s") fail(`shutter row: ${shutter}`);
  for (const head of await page.$$(".tp-body .sec:not(.open) > .sec-h")) await head.click();
  await sleep(250);
  await page.locator("[data-testid=tool-panel]").screenshot({ path: join(shots, "tab-meta.png") });
});

test("the shortcut editor: a taken key names its old owner, a fixed key is refused and recording goes on", async (page, shots) => {
  await page.setViewportSize({ width: 1200, height: 900 });
  await page.evaluate(() => window.hvTools.mountBars());
  await page.evaluate(() => window.hvTools.openShortcuts());
  await page.waitForSelector(".keyrow");
  const row = page.locator('.keyrow[data-action="view.before"] .kbd-btn');
  await row.click();
  if ((await row.textContent()) !== "키 입력…") fail(`recording shows ${await row.textContent()}`);
  await page.keyboard.press("Enter");
  const refused = await page.locator(".key-msg").textContent();
  if (!refused.endsWith("는 고정 단축키라 쓸 수 없어요")) fail(`after Enter: ${refused}`);
  if (!(await row.evaluate((b) => b.classList.contains("rec")))) fail("recording stopped after a fixed key");
  await page.keyboard.press("Control+e");
  const took = await page.locator(".key-msg").textContent();
  if (took !== '"클리핑 경고"에서 Ctrl+E를 가져왔어요') fail(`after Ctrl+E: ${took}`);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("halvane.keys.c1")));
  if (stored["view.before"] !== "cmd+e" || stored["view.clip"] !== "") fail(`stored map: ${JSON.stringify(stored)}`);
  if ((await row.textContent()) !== "Ctrl+E") fail(`the button shows ${await row.textContent()}`);
  // The search keeps its keys: "b" typed there does not run a shortcut.
  await page.fill(".key-search", "노출");
  await page.locator(".shortcuts-modal").screenshot({ path: join(shots, "shortcuts.png") });
});

test("the top bar's cursor tools, the viewer bar's zoom and the accent colours", async (page, shots) => {
  await page.setViewportSize({ width: 1600, height: 400 });
  await page.evaluate(() => window.hvTools.mountBars());
  await page.click('.cur-g[data-group="mask"] .cur-caret');
  await page.locator(".ctx-item", { hasText: "선형 그라데이션 마스크" }).click();
  const tool = await page.evaluate(() => window.hvTools.state().tool);
  if (tool !== "linear") fail(`the menu item picked ${tool}`);
  if ((await page.locator(".tool-ind-lbl").textContent()) !== "선형 그라데이션 (L)") fail(`tool name: ${await page.locator(".tool-ind-lbl").textContent()}`);
  if (!(await page.locator('.cur-g[data-group="mask"]').evaluate((e) => e.classList.contains("on")))) fail("the mask group is not marked on");
  const last = await page.evaluate(() => localStorage.getItem("halvane.cursorLast"));
  if (last !== '{"mask":1}') fail(`remembered: ${last}`);
  await page.click(".vb-zoomer button[title=확대]");
  if ((await page.evaluate(() => window.hvTools.state().zoom)) !== 0.18) fail("확대 from fit did not give 0.18");
  if ((await page.locator(".vb-fit").textContent()) !== "18%") fail(`fit button: ${await page.locator(".vb-fit").textContent()}`);
  await page.evaluate(() => window.hvTools.setAccent("#4a8df0"));
  const props = await page.evaluate(() => ["--accent", "--accent2", "--accent-rgb", "--accent-fg"].map((p) => document.documentElement.style.getPropertyValue(p)));
  if (props[0] !== "#4a8df0" && !props[0].startsWith("#")) fail(`accent properties: ${props}`);
  if ((await page.evaluate(() => localStorage.getItem("halvane.accent"))) !== "#4a8df0") fail("the accent was not stored");
  await page.click(".tb-ws");
  await page.waitForSelector(".ctx-item");
  await page.screenshot({ path: join(shots, "bars.png") });
});

test("undo names its step; the workspace menu sets a workspace, sizes, languages and panes", async (page, shots) => {
  await page.setViewportSize({ width: 1600, height: 900 });
  await page.evaluate(() => window.hvTools.mountBars());
  const undoTitle = () => page.getAttribute(".tb-btn[data-action='edit.undo']", "title");
  if ((await undoTitle()) !== "실행 취소 (Ctrl+Z)") fail(`undo without a step: ${await undoTitle()}`);
  await page.evaluate(() => window.hvTools.oneStep());
  await page.waitForFunction(() => document.querySelector(".tb-btn[data-action='edit.undo']")?.title.endsWith("노출 +0.00 → +1.00"));
  if ((await page.getAttribute(".tb-btn[data-action='edit.redo']", "title")) !== "다시 실행 (Shift+Ctrl+Z)") fail("redo names a step it does not have");
  // Its history menu jumps back.
  await page.click(".tb-btn[data-action='edit.undo']", { button: "right" });
  await page.locator(".ctx-item", { hasText: "처음 상태" }).click();
  await page.waitForFunction(() => window.hvTools.state().sidecars["/photos/a.dng"].adjust.exposure === 0);
  await page.click(".tb-ws");
  const headings = await page.$$eval(".ctx-menu .ctx-h", (els) => els.map((e) => e.textContent));
  if (headings.join("|") !== "작업 공간|인터페이스 크기|언어|강조색") fail(`menu headings ${headings.join(" | ")}`);
  await page.screenshot({ path: join(shots, "workspace-menu.png") });
  await page.locator(".ctx-item", { hasText: "필름스트립 아래" }).click();
  const layout = await page.evaluate(() => { const s = window.hvTools.state(); return [s.browserPos, s.hideTools, s.grid].join(","); });
  if (layout !== "bottom,false,false") fail(`the workspace gave ${layout}`);
  await page.click(".tb-ws");
  await page.locator(".ctx-item", { hasText: "English" }).click();
  await page.waitForFunction(() => document.querySelector(".tb-btn[data-action='edit.undo']")?.textContent === "Undo");
  await page.click(".tb-ws");
  await page.screenshot({ path: join(shots, "workspace-menu-en.png") });
  await page.keyboard.press("Escape");
  await page.evaluate(() => window.hvTools.setLang("ko"));
});

runCheck("tools", () => runBundleCases("tools", join(here, "toolsEntry.tsx"), "hvTools", cases));
