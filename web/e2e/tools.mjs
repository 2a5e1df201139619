// The token field, the shortcut editor and the style tiles in Chromium.
// Usage: node e2e/tools.mjs [folder for the screenshots]
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { fail, runBundleCases, runCheck } from "./harness.mjs";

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

runCheck("tools", () => runBundleCases("tools", join(here, "toolsEntry.tsx"), "hvTools", cases));
