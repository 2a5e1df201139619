// End to end: the AI eraser on a generated photo, a noise texture with a dark line drawn down
// its middle. With the tool taken up from the Spot Removal section, a stroke painted over the
// line in the viewer becomes a fill saved beside the photo and one `fills` entry in its
// sidecar; the viewer's picture no longer shows the line where it was painted and is unchanged
// away from it. Undo takes the entry out again; after redo, "지운 것 1개 되돌리기" clears it.
// Usage: node e2e/eraser.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { deflateSync } from "node:zlib";
import { chromiumPath, closeApp, fail, isolatedHome, openApp, program, runCheck, showPhoto, sidecarOf, startHost, viewerPixels, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;
const W = 480;
const H = 320;
// The line: columns LINE_X ± 2, rows LINE_Y0..LINE_Y1 (fractions of the height).
const LINE_X = W / 2;
const LINE_Y0 = 0.2;
const LINE_Y1 = 0.8;

const CRC = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (b) => {
  let c = 0xffffffff;
  for (const v of b) c = CRC[(c ^ v) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

/** An 8-bit RGB PNG of w x h pixels from `rgb(x, y)`. */
function png(w, h, rgb) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const [r, g, b] = rgb(x, y);
      raw.set([r, g, b], y * (w * 3 + 1) + 1 + x * 3);
    }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", head), chunk("IDAT", deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]);
}

/** A warm grey noise texture (seeded) with the dark line. */
function linePhoto() {
  let a = 7;
  const rand = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return png(W, H, (x, y) => {
    if (Math.abs(x - LINE_X) <= 2 && y >= LINE_Y0 * H && y <= LINE_Y1 * H) return [20, 20, 25];
    const v = 150 + Math.round((rand() - 0.5) * 50);
    return [v, v - 10, v - 25];
  });
}

/** Where the photo sits in the canvas when fitted: its left, top and scale in canvas pixels. */
const fitted = (cw, ch) => {
  const s = Math.min(cw / W, ch / H);
  return { s, x: (cw - W * s) / 2, y: (ch - H * s) / 2 };
};

/** The line's darkness inside the band and the change outside it, between two canvas reads. */
function compare(before, after) {
  const f = fitted(before.w, before.h);
  const lum = (p, x, y) => {
    const o = (Math.round(y) * p.w + Math.round(x)) * 4;
    return (p.px[o] + p.px[o + 1] + p.px[o + 2]) / 3;
  };
  // Inside: the canvas columns over the line, rows of its middle half.
  const lx = f.x + (LINE_X + 0.5) * f.s;
  let darkest = 255;
  for (let y = f.y + (LINE_Y0 + 0.15) * H * f.s; y < f.y + (LINE_Y1 - 0.15) * H * f.s; y += 2) {
    const m = (lum(after, lx - 1, y) + lum(after, lx, y) + lum(after, lx + 1, y)) / 3;
    darkest = Math.min(darkest, m);
  }
  // Outside: the left and right quarters of the photo.
  let diff = 0;
  let n = 0;
  for (let y = f.y + 4; y < f.y + H * f.s - 4; y += 3)
    for (const [x0, x1] of [[f.x + 4, f.x + W * f.s * 0.25], [f.x + W * f.s * 0.75, f.x + W * f.s - 4]])
      for (let x = x0; x < x1; x += 3) {
        diff += Math.abs(lum(after, x, y) - lum(before, x, y));
        n++;
      }
  return { darkest, outside: diff / n };
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-eraser-");
  const folder = join(temp, "photos");
  mkdirSync(folder);
  const photo = join(folder, "line.png");
  writeFileSync(photo, linePhoto());
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { page, errors } = app;
    // A software GPU can hold frames (and with them mouse input) for tens of seconds.
    page.setDefaultTimeout(180000);
    await showPhoto(page, photo);
    await page.click(".tp-tab[data-tab=local]");
    const canvasEl = page.locator(".viewer canvas").first();
    const box = await canvasEl.boundingBox();
    // Out of the canvas: no brush circle over what is read back.
    await page.mouse.move(box.x - 20, box.y - 20);
    const before = await waitFor("the photo drawn with its line", async () => {
      const p = await viewerPixels(page, { bare: true });
      return compare(p, p).darkest < 60 ? p : null;
    }, 120000);

    const button = page.locator('[data-key="spots"] button', { hasText: "AI 지우개" });
    await button.click();
    await page.locator('[data-key="spots"] button', { hasText: "지울 곳을 칠하세요" }).waitFor({ timeout: 30000 });
    // The stroke runs down the line, past both its ends (CSS pixels are canvas pixels here).
    const f = fitted(box.width, box.height);
    const x = box.x + f.x + (LINE_X + 0.5) * f.s;
    await page.mouse.move(x, box.y + f.y + (LINE_Y0 - 0.05) * H * f.s);
    await page.mouse.down();
    await page.mouse.move(x, box.y + f.y + (LINE_Y1 + 0.05) * H * f.s, { steps: 16 });
    await page.mouse.up();
    await page.mouse.move(box.x - 20, box.y - 20);

    const fill = await waitFor("the fill in the sidecar", async () => {
      const list = sidecarOf(photo)?.adjust?.fills;
      return list?.length === 1 ? list[0] : null;
    }, 180000);
    const note = await page.locator('[data-key="spots"] .ly-error').count();
    if (note) fail(`the eraser says: ${await page.locator('[data-key="spots"] .ly-error').textContent()}`);
    const blob = readdirSync(join(folder, ".halvane")).find((n) => n === `line.png.${fill.id}.fill`);
    if (!blob) fail(`no fill ${fill.id} beside the photo: ${readdirSync(join(folder, ".halvane")).join(", ")}`);
    if (!(fill.x < LINE_X / W && fill.x + fill.w > LINE_X / W && fill.y < LINE_Y0 && fill.y + fill.h > LINE_Y1)) fail(`the fill's rectangle misses the line: ${JSON.stringify(fill)}`);

    const erased = await waitFor("the viewer without the line", async () => {
      const c = compare(before, await viewerPixels(page, { bare: true }));
      return c.darkest > 100 ? c : null;
    }, 120000).catch(async (e) => {
      fail(`${e.message}: ${JSON.stringify(compare(before, await viewerPixels(page, { bare: true })))}`);
    });
    // The stroke's trail goes once its fill is in, and the brush circle with the pointer.
    await waitFor("the overlay cleared", () => page.evaluate(() => {
      const c = document.querySelector(".viewer-overlay");
      const d = c.getContext("2d", { willReadFrequently: true }).getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < d.length; i += 4) if (d[i]) return false;
      return true;
    }), 30000);
    if (erased.outside > 1.5) fail(`the picture changed away from the stroke by ${erased.outside.toFixed(2)} on average`);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "eraser.png") });
      await page.locator('[data-key="spots"]').screenshot({ path: join(shots, "eraser-section-ko.png") });
    }

    // Undo takes the fill out of the record, and the viewer shows the line again.
    await page.keyboard.press("Control+z");
    await waitFor("no fill after undo", async () => sidecarOf(photo)?.adjust?.fills?.length === 0, 30000);
    await waitFor("the line back after undo", async () => compare(before, await viewerPixels(page, { bare: true })).darkest < 60, 120000);
    await page.keyboard.press("Control+Shift+z");
    await waitFor("the fill back after redo", async () => sidecarOf(photo)?.adjust?.fills?.length === 1, 30000);
    await page.locator('[data-key="spots"] button', { hasText: "지운 것 1개 되돌리기" }).click();
    await waitFor("no fill after clearing", async () => sidecarOf(photo)?.adjust?.fills?.length === 0, 30000);

    if (shots) {
      // The section with the tool on, in English.
      await page.evaluate(() => localStorage.setItem("halvane.lang", "en"));
      await page.reload();
      await page.waitForSelector("#main-root[data-started='1']");
      await showPhoto(page, photo);
      await page.click(".tp-tab[data-tab=local]");
      await page.locator('[data-key="spots"] button', { hasText: "AI Eraser" }).click();
      await page.locator('[data-key="spots"] button', { hasText: "Paint what to remove" }).waitFor({ timeout: 30000 });
      await page.locator('[data-key="spots"]').screenshot({ path: join(shots, "eraser-section-en.png") });
    }
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e eraser: ok (fill ${fill.id} over ${(fill.w * W).toFixed(0)} x ${(fill.h * H).toFixed(0)} px; darkest over the line ${erased.darkest.toFixed(0)}, change outside ${erased.outside.toFixed(2)})`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("eraser", main);
