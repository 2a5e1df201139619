// People detection on real photos with the real vision tool: the Portrait Retouch tab's summary
// for a portrait and for a phone photo of a man from behind, the detection kept beside each
// photo with the file's size and time, and read back on the next visit without a new analysis;
// the portrait's "V라인" narrows the jaw the viewer draws.
//
// usage: node e2e/portrait.mjs [path/to/halvane]

import { existsSync, readFileSync, statSync } from "node:fs";
import { basename, join } from "node:path";
import { call, closeApp, linkedSamplesHome, openApp, runCheck, samplesDir, startHost } from "./harness.mjs";

const PHOTOS = [
  // The portrait: one face, one person; its "V라인" draws a narrower jaw.
  { name: "nasa-astronaut-portrait.png", faces: 1, jaw: true },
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

// Face mesh points along the jaw, on each side of the face (the mesh's own numbering).
const JAW = [[136, 172], [365, 397]];

/** The viewer canvas as grey rows (canvas pixels) around `y`, and where the photo sits in it. */
async function viewerRows(page, y0, y1) {
  const canvas = page.locator(".viewer-canvas");
  const png = (await canvas.screenshot({ timeout: 120000 })).toString("base64");
  return page.evaluate(
    async ([b64, ys]) => {
      // The page's content policy allows no fetch of a data address: the bytes go in as they are.
      const img = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0))], { type: "image/png" }));
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const rows = [];
      for (let y = ys[0]; y <= ys[1]; y++) {
        const d = g.getImageData(0, y, img.width, 1).data;
        const row = [];
        for (let x = 0; x < img.width; x++) row.push(0.299 * d[x * 4] + 0.587 * d[x * 4 + 1] + 0.114 * d[x * 4 + 2]);
        rows.push(row);
      }
      return { w: img.width, h: img.height, rows };
    },
    [png, [y0, y1]],
  );
}

/** The shift (pixels, + to the right) that best lays `after` over `before` around x, by least squares. */
function shiftAt(before, after, x, reach, win) {
  let best = { d: 0, e: Infinity };
  for (let d = -reach; d <= reach; d++) {
    let e = 0;
    for (const [k, row] of before.entries()) for (let i = x - win; i <= x + win; i++) e += (row[i] - after[k][i + d]) ** 2;
    if (e < best.e) best = { d, e };
  }
  return best.d;
}

/**
 * "V라인" with its jaw and face-width sliders at their strongest narrows the drawn jaw: around
 * the jaw's mesh points on each side (from the stored detection) the viewer's picture moves
 * towards the face's middle against the unwarped picture.
 */
async function jawNarrows(page, copy) {
  const mesh = copy.faces[0].mesh;
  const box = await page.locator(".viewer-canvas").boundingBox();
  // The photo fits the viewer (no crop), centred.
  const s = Math.min(box.width / copy.aspect, box.height);
  const at = ([x, y]) => [(box.width - s * copy.aspect) / 2 + x * s * copy.aspect, (box.height - s) / 2 + y * s];
  const sides = JAW.map((pts) => pts.map((i) => at(mesh[i])).reduce((a, b) => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2]));
  const y = Math.round((sides[0][1] + sides[1][1]) / 2);
  const eyes = Math.hypot(...[0, 1].map((k) => at(mesh[33])[k] - at(mesh[263])[k]));
  const before = await viewerRows(page, y - 3, y + 3);
  const sec = page.locator("section.sec[data-key=liqface]");
  if (!((await sec.getAttribute("class")) ?? "").split(" ").includes("open")) await sec.locator(".sec-h").click();
  await sec.locator(".pt-presets button", { hasText: "V라인" }).click();
  for (const [label, v] of [["턱선", "100"], ["얼굴 너비", "-100"]]) {
    const field = sec.locator(`.sl-row[data-label="${label}"] .sl-num`);
    await field.fill(v);
    await field.press("Enter");
  }
  // The viewer redraws when the software GPU lets it: wait for a changed, then steady, picture.
  const reach = Math.max(4, Math.round(eyes * 0.25));
  const win = Math.max(6, Math.round(eyes * 0.2));
  let after = null;
  let last = null;
  for (const until = Date.now() + 180000; Date.now() < until; ) {
    const now = await viewerRows(page, y - 3, y + 3);
    const moved = JSON.stringify(now.rows) !== JSON.stringify(before.rows);
    if (moved && last && JSON.stringify(now.rows) === JSON.stringify(last.rows)) {
      after = now;
      break;
    }
    last = moved ? now : null;
    await new Promise((r) => setTimeout(r, 2000));
  }
  if (!after) throw new Error("the viewer did not redraw the photo after V라인");
  const [left, right] = sides.map(([x]) => shiftAt(before.rows, after.rows, Math.round(x), reach, win));
  console.log(`e2e portrait: V라인 moves the jaw by ${left} px on the left and ${right} px on the right (eye distance ${eyes.toFixed(0)} px, jaw row ${y})`);
  // Narrower: the left side moves right, the right side left, together by at least 2 % of the eye distance.
  if (!(left > 0 && right < 0 && left - right >= Math.max(2, 0.02 * eyes))) throw new Error(`V라인 did not narrow the jaw: shifts ${left}, ${right} px`);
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
      if (photo.jaw) await jawNarrows(page, copy);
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
