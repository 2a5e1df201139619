// The browser's figures on a folder of 300 generated photos over three days (24 MP JPEGs, HEICs,
// PNGs, raw files with 24 MP previews, made by the thumbnail benchmark's folder maker): the grid
// in the headless host and Chromium, with an empty thumbnail cache and then a warm one, beside
// vipsthumbnail making the same first screen and the whole set. Prints figures only.
// Usage: node e2e/browser-bench.mjs [path/to/halvane]    (npm run bench:browser)
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, utimesSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { chromiumPath, fail, isolatedHome, launchBrowser, program, sleep, startHost, stopHost, waitFor } from "./harness.mjs";
import { watchPage } from "./pageWatch.mjs";

const maker = resolve(dirname(program), "..", "core", "thumbs_bench");
const COUNT = 300;
const STEP_MS = 200;

const rssOf = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
};

function makeFolder(root) {
  // 58 copies per kind give a little over 300; the extra ones are removed.
  execFileSync(maker, ["--make", root, "58"], { stdio: "ignore" });
  const photos = join(root, "photos");
  const names = readdirSync(photos).sort();
  for (const n of names.slice(COUNT)) rmSync(join(photos, n));
  // Three days of shooting: the file times spread a third of the photos over each day.
  const kept = names.slice(0, COUNT);
  kept.forEach((n, i) => {
    const t = new Date(2025, 4, 1 + Math.floor((i * 3) / COUNT), 9, 0, i * 7);
    utimesSync(join(photos, n), t, t);
  });
  return { photos, files: kept.map((n) => join(photos, n)) };
}

async function run(label, env, folder) {
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: "ko-KR", viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    await page.addInitScript(watchPage);
    await page.addInitScript(() => localStorage.setItem("halvane.view", JSON.stringify({ grid: true })));
    const t0 = Date.now();
    await page.goto(url);
    await page.waitForSelector(".browser.grid .thumb", { timeout: 60000 });
    // The first screen: every cell in view has its thumbnail.
    const firstScreen = await waitFor("the first screen of thumbnails", () =>
      page.evaluate(() => {
        const box = document.querySelector("[data-testid=browser-scroll]").getBoundingClientRect();
        const cells = [...document.querySelectorAll(".browser .thumb")].filter((c) => {
          const r = c.getBoundingClientRect();
          return r.bottom > box.top && r.top < box.bottom;
        });
        // Done when every cell in view shows its thumbnail, or no request is left in flight
        // (a photo whose thumbnail failed keeps its placeholder).
        const filled = cells.filter((c) => c.querySelector("img")).length;
        return cells.length && (filled === cells.length || (window.__thumbWatch.sent > 0 && window.__thumbWatch.inflight === 0)) ? filled : 0;
      }), 600000);
    const tFirst = Date.now() - t0;
    // A screen further every 200 ms until every photo's thumbnail has come.
    await page.evaluate(() => (window.__frames = []));
    const t1 = Date.now();
    let built = 0;
    for (;;) {
      const s = await page.evaluate(() => {
        const el = document.querySelector("[data-testid=browser-scroll]");
        // At the end the view starts again from the top: cells scrolled past before their
        // thumbnail came were dropped from the queue and load on the next pass.
        if (el.scrollTop + el.clientHeight >= el.scrollHeight - 2) el.scrollTo(0, 0);
        else el.scrollBy(0, el.clientHeight);
        return { done: window.__thumbWatch.done, built: document.querySelectorAll(".browser .thumb").length };
      });
      built = Math.max(built, s.built);
      if (s.done >= COUNT) break;
      if (Date.now() - t1 > 600000) {
        console.log(`(only ${s.done} of ${COUNT} thumbnails after 10 minutes)`);
        break;
      }
      await sleep(STEP_MS);
    }
    const tAll = Date.now() - t1;
    const frames = await page.evaluate(() => window.__frames);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable").catch(() => {});
    const metrics = await cdp.send("Performance.getMetrics").then((m) => m.metrics).catch(() => []);
    const stats = await page.evaluate(() => ({
      heap: (performance.memory?.usedJSHeapSize ?? 0) / 1048576,
      nodes: document.getElementsByTagName("*").length,
      urls: window.__thumbWatch.done,
      max: window.__thumbWatch.max,
    }));
    const heap = metrics.find((m) => m.name === "JSHeapUsedSize")?.value / 1048576 || stats.heap;
    const rss = rssOf(host.child.pid);
    const longest = Math.max(...frames);
    const over50 = frames.filter((f) => f > 50).length;
    console.log(
      `${label.padEnd(6)} first screen ${String(firstScreen).padStart(3)} thumbnails ${(tFirst / 1000).toFixed(2)} s · all ${COUNT} while scrolling ${(tAll / 1000).toFixed(2)} s` +
        ` · longest frame ${longest.toFixed(0)} ms, ${over50} of ${frames.length} frames over 50 ms` +
        ` · JS heap ${heap.toFixed(1)} MB · DOM nodes ${stats.nodes} (most cells built at once ${built})` +
        ` · thumbnail URLs ${stats.urls} · at most ${stats.max} in flight · host RSS ${rss.toFixed(0)} MB`,
    );
    return firstScreen;
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopHost(host);
  }
}

function vips(label, files, out) {
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  const t0 = process.hrtime.bigint();
  const r = spawnSync("vipsthumbnail", ["-s", "400", "-o", join(out, "%s.jpg[Q=85]"), ...files], { stdio: "ignore" });
  const s = Number(process.hrtime.bigint() - t0) / 1e9;
  console.log(`vipsthumbnail ${label}: ${files.length} photos in ${s.toFixed(2)} s${r.status ? " (some failed)" : ""}`);
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(maker)) fail(`no folder maker at ${maker}; build the benchmarks first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-bench-browser-");
  try {
    console.log("making the folder ...");
    const { photos, files } = makeFolder(join(temp, "shoot"));
    console.log(`${files.length} photos over three days, grid of 140 px cells in a 1400 x 900 window, a screen per ${STEP_MS} ms`);
    const first = await run("cold", env, photos);
    await run("warm", env, photos);
    if (spawnSync("vipsthumbnail", ["--version"]).status === 0) {
      vips("first screen", files.slice(0, first), join(temp, "vips"));
      vips("whole set", files, join(temp, "vips"));
    } else console.log("vipsthumbnail: not installed");
  } finally {
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`bench browser: FAILED: ${e.message}`);
  process.exit(1);
});
