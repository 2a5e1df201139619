// End to end: the card import dialog on the headless host over a generated card of 800
// photos. The grid shows 600 cells while all 800 are chosen, "already imported" compares
// name and size, and the copy goes in calls of four before the destination opens.
// Usage: node e2e/cardImport.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { closeApp, fail, isolatedHome, openApp, program, runCheck, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;
const COUNT = 800;
const nameOf = (i) => `IMG_${String(i).padStart(4, "0")}.JPG`;

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-import-");
  const card = join(temp, "CARD");
  const dcim = join(card, "DCIM", "100TEST");
  mkdirSync(dcim, { recursive: true });
  // A second apart each, so the scan's oldest-first order is the name order.
  const t0 = Math.floor(Date.now() / 1000) - COUNT - 10;
  for (let i = 1; i <= COUNT; i++) {
    writeFileSync(join(dcim, nameOf(i)), TINY_JPEG);
    utimesSync(join(dcim, nameOf(i)), t0 + i, t0 + i);
  }
  const dest = join(temp, "Wed_Capture");
  mkdirSync(dest);
  // One photo already imported (same name, same size) and one of the same name but another size.
  writeFileSync(join(dest, nameOf(1)), TINY_JPEG);
  writeFileSync(join(dest, nameOf(2)), Buffer.concat([TINY_JPEG, Buffer.alloc(10)]));

  const host = startHost(env);
  let browser;
  try {
    const { url } = await host.address;
    // The page's commands go over the bridge (a u32 header length, the JSON header, the body):
    // the headers of the copy calls are kept as they are sent.
    const init = `localStorage.setItem("halvane.lastFolder", ${JSON.stringify(dest)});
      window.__copies = [];
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        if (data instanceof ArrayBuffer && data.byteLength >= 4) {
          const n = new DataView(data).getUint32(0, true);
          const text = new TextDecoder().decode(new Uint8Array(data, 4, n));
          if (text.includes('"import_copy"')) window.__copies.push(JSON.parse(text));
        }
        return send.call(this, data);
      };`;
    const app = await openApp(url, { init });
    browser = app.browser;
    const { page, errors } = app;
    const filesOf = (v) => (v && typeof v === "object" ? (Array.isArray(v.files) ? v.files : Object.values(v).flatMap(filesOf)) : []);
    await waitFor("the destination open", async () => (await page.title()).includes(nameOf(1)));

    await page.click("[data-action='file.import']");
    await page.waitForSelector("[data-testid=import]");
    const dests = (await page.textContent("[data-testid=imp-dest]")).trim();
    if (dests !== dest) fail(`the destination reads ${dests}`);
    await page.fill("[data-testid=imp-src]", card);
    await page.press("[data-testid=imp-src]", "Enter");
    const summary = () => page.textContent("[data-testid=imp-summary]");
    await waitFor("the scan", async () => /^799\/799장/.test(await summary()), 30000);
    const cells = await page.$$eval(".imp-cell", (els) => [els.length, els.filter((e) => e.classList.contains("on")).length]);
    if (cells[0] !== 600 || cells[1] !== 600) fail(`the grid shows ${cells[0]} cells, ${cells[1]} selected`);
    const names = await page.$$eval(".imp-cell .imp-name", (els) => els.slice(0, 2).map((e) => e.textContent));
    if (names[0] !== nameOf(2)) fail(`the first offered photo is ${names[0]}, not the one of another size`);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await waitFor("thumbnails", () => page.$(".imp-cell img"));
      await page.screenshot({ path: join(shots, "card-import.png") });
    }

    // Everything offered again, then copied.
    await page.click("[data-testid=imp-skip]");
    await waitFor("all 800 offered", async () => /^800\/800장/.test(await summary()));
    await page.click("[data-testid=imp-go]");
    await waitFor("the dialog closed", async () => !(await page.$("[data-testid=import]")), 120000);
    const copies = await page.evaluate(() => window.__copies);
    if (copies.length !== COUNT / 4) fail(`${copies.length} copy calls, not ${COUNT / 4}`);
    const sent = copies.flatMap(filesOf);
    if (sent.length !== COUNT || new Set(sent).size !== COUNT) fail(`${sent.length} files handed over`);
    const there = readdirSync(dest).filter((n) => n.endsWith(".JPG"));
    if (!there.includes(nameOf(COUNT)) || there.length < COUNT) fail(`the destination holds ${there.length} photos`);
    await waitFor("the destination listed again", async () => Number(/\/(\d+) —/.exec(await page.title())?.[1] ?? 0) >= COUNT, 30000);
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e card import: ok");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("card import", main);
