// Starts the harness page on a loopback Vite server and opens it in Debian's Chromium
// (software WebGL2 through SwiftShader). Shared by the render test and the benchmark.

import { createServer as netServer } from "node:net";
import { fileURLToPath } from "node:url";
import path from "node:path";
import { createServer } from "vite";
import { chromium } from "playwright-core";

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

function freePort() {
  return new Promise((resolve, reject) => {
    const s = netServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

/**
 * `proxy`: vite's server.proxy, for a harness page that reaches a host's routes as its own origin.
 * `readyMs`: how long the page may take to load and start (a page that starts an engine waits
 * for it while its script runs).
 */
export async function openHarness({ width = 320, height = 240, entry = "index.html", proxy, readyMs = 60000 } = {}) {
  const port = await freePort();
  const server = await createServer({
    root: webRoot,
    configFile: false,
    logLevel: "error",
    server: { host: "127.0.0.1", port, strictPort: true, hmr: false, ...(proxy ? { proxy } : {}) },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  await server.listen();
  const browser = await chromium.launch({
    executablePath: process.env.HV_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      ...(process.getuid?.() === 0 ? ["--no-sandbox"] : []),
    ],
  });
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  try {
    await page.goto(`http://127.0.0.1:${port}/e2e/render/${entry}`, { timeout: readyMs });
    await page.waitForFunction(() => window.hvReady === true, null, { timeout: readyMs });
  } catch (e) {
    await browser.close().catch(() => undefined);
    await server.close().catch(() => undefined);
    throw new Error(`harness page did not start: ${errors.join("; ") || e.message}`);
  }
  await page.evaluate(([w, h]) => {
    for (const c of document.querySelectorAll("canvas")) {
      c.width = w;
      c.height = h;
    }
  }, [width, height]);
  const close = async () => {
    await browser.close().catch(() => undefined);
    await server.close().catch(() => undefined);
  };
  return { page, errors, close };
}

/** `hv(fn, arg)`: evaluates fn in the harness page with `hv.` bound to its API. */
export function hvOf(page) {
  return (fn, arg) => page.evaluate(`(${fn.toString().replace(/^\(?([a-z, ]*)\)?\s*=>/i, "($1) =>")})(${JSON.stringify(arg ?? null)})`.replace(/hv\./g, "window.hv."));
}

/**
 * Runs test cases ({name, fn(hv, page)}) against a harness page: `hv(fn, arg)` evaluates fn in
 * the page with `hv.` bound to its API. HV_RENDER_ONLY=text runs only the cases whose name holds
 * the text. Exits non-zero when a case fails.
 */
export async function runCases(cases, size = { width: 128, height: 96 }, entry = "index.html", proxy = undefined) {
  const { page, errors, close } = await openHarness({ ...size, entry, proxy });
  const hv = hvOf(page);
  let passed = 0;
  let failed = 0;
  const only = process.env.HV_RENDER_ONLY;
  for (const c of cases.filter((k) => !only || k.name.includes(only))) {
    try {
      await c.fn(hv, page);
      passed++;
      console.log(`ok   ${c.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${c.name}\n     ${e instanceof Error ? e.message : e}`);
    }
  }
  if (errors.length) console.log(`page errors:\n  ${errors.join("\n  ")}`);
  await close();
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
