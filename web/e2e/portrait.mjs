// People detection on real photos with the real vision tool: the Portrait Retouch tab's summary
// for a portrait and for a phone photo of a man from behind, the detection kept beside each
// photo with the file's size and time, and read back on the next visit without a new analysis.
//
// usage: node e2e/portrait.mjs [path/to/halvane]

import { existsSync, readFileSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { call, closeApp, linkedSamplesHome, openApp, runCheck, samplesDir, startHost } from "./harness.mjs";

const PHOTOS = [
  // The portrait: one face, one person.
  { name: "nasa-astronaut-portrait.png", faces: 1 },
  // A man seen from behind: a person and no face.
  { name: "apple-iphone-7-plus.heic", summary: "얼굴 0 · 사람 1 · 손 0" },
];

const fillOf = (photo) => join(photo, "..", ".halvane", `${basename(photo)}.people1.fill`);

// The phone photo decodes slowly and the analysis of the photos after the current one runs
// meanwhile: a loaded machine takes minutes.
async function showPhoto(page, path) {
  await page.waitForSelector(`[data-testid=browser] [data-path="${path}"]`, { timeout: 30000 });
  await page.click(`[data-testid=browser] [data-path="${path}"]`);
  await page.waitForSelector(`.viewer[data-shown="${path}"]`, { timeout: 300000 });
}

async function portraitTab(page) {
  const tab = page.locator(".tp-tab[data-tab=portrait]");
  if (!((await tab.getAttribute("class", { timeout: 120000 })) ?? "").split(" ").includes("on")) await tab.click({ timeout: 120000 });
}

async function summaryOf(page) {
  const text = page.locator("section.sec[data-key=portraitfind] .pt-found");
  // The first analysis starts the tool's models: give it the run limit and more.
  await page.waitForFunction(() => {
    const t = document.querySelector("section.sec[data-key=portraitfind] .pt-found")?.textContent ?? "";
    return t && !t.startsWith("찾는 중");
  }, null, { timeout: 300000 });
  return (await text.textContent()).trim();
}

async function main() {
  const missing = PHOTOS.filter((p) => !existsSync(join(samplesDir, p.name)));
  if (missing.length) {
    console.log(`e2e portrait: skipped, sample files missing in ${samplesDir}: ${missing.map((p) => p.name).join(", ")}`);
    return;
  }
  const { temp, env, folder, paths } = linkedSamplesHome("hv-e2e-portrait-", PHOTOS.map((p) => p.name));
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const address = await host.address;
    const { url } = address;
    const app = await openApp(url);
    browser = app.browser;
    const { page, errors } = app;
    const stored = [];
    for (const [i, photo] of PHOTOS.entries()) {
      await showPhoto(page, paths[i]);
      await portraitTab(page);
      const summary = await summaryOf(page);
      if (photo.summary && summary !== photo.summary) throw new Error(`${photo.name}: summary "${summary}", expected "${photo.summary}"`);
      if (photo.faces !== undefined && !summary.startsWith(`얼굴 ${photo.faces} · 사람 `)) throw new Error(`${photo.name}: summary "${summary}", expected ${photo.faces} face`);
      // Kept beside the photo with the file's size and time as its folder's listing gives them.
      const fill = fillOf(paths[i]);
      if (!existsSync(fill)) throw new Error(`${photo.name}: no stored detection at ${fill}`);
      const copy = JSON.parse(readFileSync(fill, "utf8"));
      const entry = (await call(address, "list_folder", { path: folder })).images.find((e) => e.path === paths[i]);
      if (copy.v !== 1 || copy.size !== entry?.size || copy.mtime !== entry?.mtime) throw new Error(`${photo.name}: stored detection ${JSON.stringify({ v: copy.v, size: copy.size, mtime: copy.mtime })}, listing ${JSON.stringify(entry)}`);
      if (copy.faces.length !== (photo.faces ?? 0)) throw new Error(`${photo.name}: ${copy.faces.length} faces stored`);
      stored.push({ fill, text: readFileSync(fill, "utf8"), mtime: statSync(fill).mtimeMs, summary });
      console.log(`e2e portrait: ${photo.name}: ${summary}`);
    }
    // A new page reads the stored copies: the same summaries, the copies left as they were.
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']", { timeout: 120000 });
    for (const [i] of PHOTOS.entries()) {
      await showPhoto(page, paths[i]);
      await portraitTab(page);
      const summary = await summaryOf(page);
      if (summary !== stored[i].summary) throw new Error(`${PHOTOS[i].name}: summary "${summary}" after a reload, first "${stored[i].summary}"`);
      if (statSync(stored[i].fill).mtimeMs !== stored[i].mtime) throw new Error(`${PHOTOS[i].name}: the stored detection was written again on a reload`);
    }
    if (errors.length) throw new Error(`page errors: ${errors.join(" | ")}`);
    console.log("e2e portrait: passed");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("portrait", main);
