// End to end: the library tab on the headless host. The open folder's crumbs and sub-folders
// show; a catalog of two folders opens as one list, and taking out its folders one by one
// ends in the last one opened as a plain folder; a batch rename from the panel renames the
// photos on disk and their sidecars go with them. Dragging: an unselected cell goes alone and
// becomes current, a manual album takes the dragged photos and a smart one refuses, a drop in
// the custom order moves the photo there; "open with" hands the files to a desktop entry; a
// colour label's meaning is set and cleared from its row's menu.
// Usage: node e2e/library.mjs [path/to/halvane] [folder for the screenshots]
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { closeApp, fail, isolatedHome, openApp, program, runCheck, sidecarOf, sleep, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-library-");
  const trip = join(temp, "Pictures", "Trip");
  const other = join(temp, "Other");
  mkdirSync(join(trip, "Day2"), { recursive: true });
  mkdirSync(other);
  for (const n of ["a", "b", "c", "d"]) writeFileSync(join(trip, `${n}.jpg`), TINY_JPEG);
  writeFileSync(join(other, "e.jpg"), TINY_JPEG);
  mkdirSync(join(temp, "config", "halvane"), { recursive: true });
  writeFileSync(join(temp, "config", "halvane", "catalogs.json"), JSON.stringify([{ name: "Both", folders: [trip, other] }]));
  const albumsFile = join(temp, "config", "halvane", "albums.json");
  writeFileSync(albumsFile, JSON.stringify({ [trip]: [{ id: "keep001", name: "Keep", paths: [] }, { id: "good001", name: "Good", rule: { rating: 4 } }] }));
  // An application installed for this user only: it writes the files it is given, one a line.
  const received = join(temp, "received.txt");
  const recorder = join(temp, "record.sh");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$@" > '${received}'\n`);
  chmodSync(recorder, 0o755);
  mkdirSync(join(temp, "data", "applications"), { recursive: true });
  writeFileSync(join(temp, "data", "applications", "hv-recorder.desktop"), `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %F\n`);
  const photo = (n) => join(trip, `${n}.jpg`);

  const host = startHost(env, ["--test-routes"]);
  let browser;
  try {
    const { url, port, token } = await host.address;
    const route = async (action, body) => {
      const r = await fetch(`http://127.0.0.1:${port}/test/${action}`, {
        method: "POST",
        headers: { "x-hv-token": token, "content-type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!r.ok) fail(`/test/${action}: ${r.status} ${await r.text()}`);
    };
    const app = await openApp(url, {
      init: `localStorage.setItem("halvane.lastFolder", ${JSON.stringify(trip)}); localStorage.setItem("halvane.browse", ${JSON.stringify(JSON.stringify({ sortBy: "custom", view: "grid" }))})`,
    });
    browser = app.browser;
    const { page, errors } = app;
    const cells = () => page.$$eval("[data-testid=browser] .thumb[data-path]", (els) => els.map((e) => e.getAttribute("data-path")).sort());
    await page.waitForSelector(`[data-testid=browser] [data-path="${join(trip, "a.jpg")}"]`, { timeout: 20000 });
    await page.click(".tp-tab[data-tab=library]");
    await page.waitForSelector(".tp-card[data-card='t:Folder'] .lib-crumbs");
    const crumbs = await page.$$eval(".lib-crumbs .crumb", (els) => els.map((e) => e.textContent));
    if (crumbs.join("/") !== "홈/사진/Trip") fail(`crumbs ${crumbs.join(" › ")}`);
    if (!(await page.$(".tp-card[data-card='t:Folder'] .lib-row:has-text('Day2')"))) fail("no row for the sub-folder");
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.setViewportSize({ width: 1400, height: 1600 });
      await page.locator("[data-testid=tool-panel]").screenshot({ path: join(shots, "library-panel.png") });
      await page.setViewportSize({ width: 1400, height: 900 });
    }

    // The catalog: both folders' photos in one list.
    await page.click(".tp-card[data-card=catalogs] .lib-link:text-is('Both')");
    const all = [join(other, "e.jpg"), ...["a", "b", "c", "d"].map(photo)].sort();
    await waitFor("the catalog's photos", async () => JSON.stringify(await cells()) === JSON.stringify(all), 20000);
    await page.click(`.tp-card[data-card=catalogs] .lib-row[title="${other}"] .sec-btn`);
    await waitFor("the catalog without the other folder", async () => (await cells()).length === 4, 20000);
    await waitFor("the catalog left with one folder", async () => /1개 폴더/.test((await page.textContent(".tp-card[data-card=catalogs]")) ?? ""), 10000);
    await page.click(`.tp-card[data-card=catalogs] .lib-row[title="${trip}"] .sec-btn`);
    await waitFor("the last folder opened as a folder", async () => !(await page.$(".tp-card[data-card=catalogs] .sec-label")) && (await page.$(".lib-crumbs")) !== null, 20000);

    await page.waitForSelector(`[data-testid=browser] [data-path="${photo("d")}"]`, { timeout: 20000 });
    const current = () => page.$eval("[data-testid=browser] .thumb.cur", (e) => e.getAttribute("data-path")).catch(() => null);
    const albums = () => JSON.parse(readFileSync(albumsFile, "utf8"))[trip];

    // Three selected, the fourth dragged onto the manual album: it goes alone and becomes current.
    await page.click(`[data-testid=browser] [data-path="${photo("a")}"]`);
    await page.click(`[data-testid=browser] [data-path="${photo("c")}"]`, { modifiers: ["Shift"] });
    await page.dragAndDrop(`[data-testid=browser] [data-path="${photo("d")}"]`, ".lib-album:has-text('Keep')");
    await waitFor("the album on disk", () => JSON.stringify(albums().find((a) => a.id === "keep001").paths) === JSON.stringify([photo("d")]), 10000);
    if ((await current()) !== photo("d")) fail(`the current photo is ${await current()}`);
    await page.dragAndDrop(`[data-testid=browser] [data-path="${photo("a")}"]`, ".lib-album:has-text('Good')");
    await sleep(500);
    const good = albums().find((a) => a.id === "good001");
    if (good.paths || JSON.stringify(good.rule) !== JSON.stringify({ rating: 4 })) fail(`the smart album took a drop: ${JSON.stringify(good)}`);
    if (albums().find((a) => a.id === "keep001").paths.length !== 1) fail("the drop on the smart album reached the manual one");

    // The custom order: d dropped before a, at a's left edge.
    await page.dragAndDrop(`[data-testid=browser] [data-path="${photo("d")}"]`, `[data-testid=browser] [data-path="${photo("a")}"]`, { targetPosition: { x: 4, y: 40 } });
    const order = ["d", "a", "b", "c"].map(photo);
    await waitFor("the stored order", async () => JSON.stringify(await page.evaluate((k) => JSON.parse(localStorage.getItem(k) ?? "[]"), `halvane.order.${trip}`)) === JSON.stringify(order), 10000);
    const shown = await page.$$eval("[data-testid=browser] .thumb[data-path]", (els) =>
      els.map((e) => ({ p: e.getAttribute("data-path"), x: e.getBoundingClientRect().left, y: e.getBoundingClientRect().top })).sort((a, b) => a.y - b.y || a.x - b.x).map((c) => c.p),
    );
    if (JSON.stringify(shown) !== JSON.stringify(order)) fail(`the grid shows ${shown.join(", ")}`);
    if (await page.$(".thumb-drop-line")) fail("the drop line stayed");

    // Open with: the files go to the chosen desktop entry.
    await page.click(`[data-testid=browser] [data-path="${photo("b")}"]`);
    await page.click(`[data-testid=browser] [data-path="${photo("c")}"]`, { modifiers: ["Control"] });
    // The application chooser is the native file dialog; the host answers it from its queue.
    await route("dialog", { answers: [join(temp, "data", "applications", "hv-recorder.desktop")] });
    await page.keyboard.press("Shift+Control+K");
    await page.waitForSelector("[data-testid=palette] input");
    await page.keyboard.type("다른 앱으로 열기");
    await page.keyboard.press("Enter");
    await waitFor("the files handed over", () => existsSync(received) && readFileSync(received, "utf8").split("\n").filter(Boolean).sort().join() === [photo("b"), photo("c")].join(), 15000);

    // A rating gives a.jpg its sidecar; then all four are renamed from the panel, in grid order.
    await page.click(`[data-testid=browser] [data-path="${photo("a")}"]`);
    await page.keyboard.press("3");
    await waitFor("the sidecar on disk", () => sidecarOf(photo("a"))?.meta?.rating === 3, 10000);
    await page.click(`[data-testid=browser] [data-path="${photo("d")}"]`);
    await page.click(`[data-testid=browser] [data-path="${photo("c")}"]`, { modifiers: ["Shift"] });
    const head = page.locator(".tp-card[data-card=rename] .sec-h");
    if (!(await page.$(".tp-card[data-card=rename] .sec.open"))) await head.click();
    await page.click(".tp-card[data-card=rename] button:has-text('4개 이름 바꾸기')");
    await page.click("[data-testid=dialog] button.primary");
    const want = ["Trip_001.jpg", "Trip_002.jpg", "Trip_003.jpg", "Trip_004.jpg"];
    await waitFor("the renamed files", () => JSON.stringify(readdirSync(trip).filter((n) => n.endsWith(".jpg")).sort()) === JSON.stringify(want), 20000);
    // a was second in the custom order.
    if (sidecarOf(join(trip, "Trip_002.jpg"))?.meta?.rating !== 3) fail("the sidecar did not follow its photo");
    // A colour label's meaning, set and cleared from its row's menu.
    const redRow = ".tp-card[data-card=filters] .lib-row:has(.lib-swatch) >> nth=0";
    const meanings = () => page.evaluate(() => localStorage.getItem("halvane.labelNames"));
    await page.click(redRow, { button: "right" });
    await page.click(".ctx-menu >> text=이름(뜻) 정하기…");
    await page.fill("[data-testid=dialog] input", "리터치 필요");
    await page.keyboard.press("Enter");
    await waitFor("the label's meaning shown", async () => (await page.textContent(redRow)).includes("빨강 · 리터치 필요"), 5000);
    if ((await meanings()) !== JSON.stringify({ red: "리터치 필요" })) fail(`stored meanings ${await meanings()}`);
    await page.click(redRow, { button: "right" });
    await page.click(".ctx-menu >> text=이름 지우기");
    await waitFor("the meaning cleared", async () => !(await page.textContent(redRow)).includes("·") && (await meanings()) === "{}", 5000);
    // Dropped from the file browser: a folder with a text file opens the folder; the text file alone only hints.
    const note = join(temp, "notes.txt");
    writeFileSync(note, "x");
    await route("drop", { paths: [note, other] });
    const toasts = () => page.$$eval(".toast", (els) => els.map((e) => e.textContent));
    await waitFor("the dropped folder", async () => (await page.evaluate(() => localStorage.getItem("halvane.lastFolder"))) === other, 10000);
    // Its own report first, so it cannot come after the hint of the next drop.
    await waitFor("the folder's report", async () => (await toasts()).some((t) => t.includes("\"Other\" 폴더를 열었어요")), 10000);
    await route("drop", { paths: [note] });
    await waitFor("the hint", async () => (await toasts()).some((t) => t.includes("사진이나 폴더를 끌어다 놓으세요")), 10000).catch(async (e) => {
      throw new Error(`${e.message}; toasts: ${(await toasts()).join(" | ")}`);
    });
    if ((await page.evaluate(() => localStorage.getItem("halvane.lastFolder"))) !== other) fail("the text file opened something");
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e library: ok (crumbs, a two-folder catalog, album drops, a custom-order drop, open with, drops from outside, batch rename with sidecars, a label meaning set and cleared)");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("library", main);
