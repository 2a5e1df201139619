// End to end: the library tab on the headless host. The open folder's crumbs and sub-folders
// show; a catalog of two folders opens as one list, and taking out its folders one by one
// ends in the last one opened as a plain folder; a batch rename from the panel renames the
// photos on disk and their sidecars go with them.
// Usage: node e2e/library.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { closeApp, fail, isolatedHome, openApp, program, runCheck, sidecarOf, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-library-");
  const trip = join(temp, "Pictures", "Trip");
  const other = join(temp, "Other");
  mkdirSync(join(trip, "Day2"), { recursive: true });
  mkdirSync(other);
  for (const n of ["a", "b", "c"]) writeFileSync(join(trip, `${n}.jpg`), TINY_JPEG);
  writeFileSync(join(other, "e.jpg"), TINY_JPEG);
  mkdirSync(join(temp, "config", "halvane"), { recursive: true });
  writeFileSync(join(temp, "config", "halvane", "catalogs.json"), JSON.stringify([{ name: "Both", folders: [trip, other] }]));

  const host = startHost(env);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url, { init: `localStorage.setItem("halvane.lastFolder", ${JSON.stringify(trip)})` });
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
    const all = [join(other, "e.jpg"), ...["a", "b", "c"].map((n) => join(trip, `${n}.jpg`))].sort();
    await waitFor("the catalog's photos", async () => JSON.stringify(await cells()) === JSON.stringify(all), 20000);
    await page.click(`.tp-card[data-card=catalogs] .lib-row[title="${other}"] .sec-btn`);
    await waitFor("the catalog without the other folder", async () => (await cells()).length === 3, 20000);
    await waitFor("the catalog left with one folder", async () => /1개 폴더/.test((await page.textContent(".tp-card[data-card=catalogs]")) ?? ""), 10000);
    await page.click(`.tp-card[data-card=catalogs] .lib-row[title="${trip}"] .sec-btn`);
    await waitFor("the last folder opened as a folder", async () => !(await page.$(".tp-card[data-card=catalogs] .sec-label")) && (await page.$(".lib-crumbs")) !== null, 20000);

    // A rating gives a.jpg its sidecar; then all three are renamed from the panel.
    await page.click(`[data-testid=browser] [data-path="${join(trip, "a.jpg")}"]`);
    await page.keyboard.press("3");
    await waitFor("the sidecar on disk", () => sidecarOf(join(trip, "a.jpg"))?.meta?.rating === 3, 10000);
    await page.click(`[data-testid=browser] [data-path="${join(trip, "c.jpg")}"]`, { modifiers: ["Shift"] });
    const head = page.locator(".tp-card[data-card=rename] .sec-h");
    if (!(await page.$(".tp-card[data-card=rename] .sec.open"))) await head.click();
    await page.click(".tp-card[data-card=rename] button:has-text('3개 이름 바꾸기')");
    await page.click("[data-testid=dialog] button.primary");
    const want = ["Trip_001.jpg", "Trip_002.jpg", "Trip_003.jpg"];
    await waitFor("the renamed files", () => JSON.stringify(readdirSync(trip).filter((n) => n.endsWith(".jpg")).sort()) === JSON.stringify(want), 20000);
    if (sidecarOf(join(trip, "Trip_001.jpg"))?.meta?.rating !== 3) fail("the sidecar did not follow its photo");
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e library: ok (crumbs, a two-folder catalog, batch rename with sidecars)");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("library", main);
