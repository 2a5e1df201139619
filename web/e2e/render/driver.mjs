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

export async function openHarness({ width = 320, height = 240 } = {}) {
  const port = await freePort();
  const server = await createServer({
    root: webRoot,
    configFile: false,
    logLevel: "error",
    server: { host: "127.0.0.1", port, strictPort: true, hmr: false },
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
  await page.goto(`http://127.0.0.1:${port}/e2e/render/index.html`);
  try {
    await page.waitForFunction(() => window.hvReady === true, null, { timeout: 60000 });
  } catch (e) {
    await browser.close().catch(() => undefined);
    await server.close().catch(() => undefined);
    throw new Error(`harness page did not start: ${errors.join("; ") || e.message}`);
  }
  await page.evaluate(([w, h]) => {
    const c = document.getElementById("view");
    c.width = w;
    c.height = h;
  }, [width, height]);
  const close = async () => {
    await browser.close().catch(() => undefined);
    await server.close().catch(() => undefined);
  };
  return { page, errors, close };
}
