// End to end: the page frame in both windows of the headless host (with its test routes).
// The main window restores the last folder, the viewer window follows its current photo,
// files the system opens are shown, and a close press is answered within 500 ms.
// Usage: node e2e/frame.mjs [path/to/halvane]
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumPath, fail, isolatedHome, launchBrowser, program, sleep, startHost, stopHost, TINY_JPEG, waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));


async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env, logFile, logMessages } = isolatedHome("hv-e2e-frame-");
  const photos = join(temp, "Shoot");
  mkdirSync(photos);
  for (const name of ["a.jpg", "b.jpg"]) writeFileSync(join(photos, name), TINY_JPEG);
  const host = startHost(env, ["--test-routes"]);
  let browser;
  try {
    const { url, port, token } = await host.address;
    const route = async (method, action, body) => {
      const r = await fetch(`http://127.0.0.1:${port}/test/${action}`, {
        method,
        headers: { "x-hv-token": token, "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      if (!r.ok) fail(`/test/${action}: ${r.status} ${await r.text()}`);
      return r.json();
    };
    const state = () => route("GET", "state");

    browser = await launchBrowser();
    const context = await browser.newContext({ locale: "ko-KR" });
    const main = await context.newPage();
    const viewer = await context.newPage();
    const errors = [];
    const apiRequests = [];
    for (const p of [main, viewer]) {
      p.on("pageerror", (e) => errors.push(String(e)));
      // The page's Content-Security-Policy must let the page do everything it does.
      p.on("console", (m) => m.type() === "error" && /Content Security Policy/i.test(m.text()) && errors.push(m.text()));
      p.on("request", (r) => new URL(r.url()).pathname.startsWith("/api/") && apiRequests.push(r.url()));
    }
    const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);

    // 1. The main window restores the last folder.
    await main.goto(url);
    await main.waitForSelector("#main-root[data-started='1']", { timeout: 20000 });
    if (!(await main.$("[data-testid=home]"))) fail("with nothing to open the page did not start on the sessions screen");
    await main.evaluate((folder) => localStorage.setItem("halvane.lastFolder", folder), photos);
    await main.reload();
    await main.waitForSelector("#main-root[data-started='1']", { timeout: 20000 });
    await waitFor("the restored folder", async () => (await main.title()) === "a.jpg — 1/2 — Halvane Studio");
    const cells = await main.$$eval("[data-testid=browser] [data-path]", (els) => els.map((e) => e.getAttribute("data-path")));
    if (JSON.stringify(cells) !== JSON.stringify([join(photos, "a.jpg"), join(photos, "b.jpg")])) fail(`browser shows ${JSON.stringify(cells)}`);
    await waitFor("the window title", async () => (await state()).main.title === "a.jpg — 1/2 — Halvane Studio");

    // 2. The viewer window boots and follows the main window's current photo.
    await viewer.goto(url.replace("/#", "/?viewer=1#"));
    await viewer.waitForSelector("#viewer-root", { timeout: 20000 });
    await waitFor("the viewer's photo", async () => (await text(viewer, "[data-testid=viewer-name]")) === "a.jpg");

    // 3. A file the system opens becomes current, in both windows.
    await route("POST", "open", { uris: [`file://${join(photos, "b.jpg")}`] });
    await waitFor("the opened file", async () => (await main.title()) === "b.jpg — 2/2 — Halvane Studio");
    await waitFor("the opened-file status", async () => (await text(main, "[data-testid=status]")) === "1장을 열었어요");
    await waitFor("the viewer to follow", async () => (await text(viewer, "[data-testid=viewer-name]")) === "b.jpg");

    // 4. With a folder open a close press is acknowledged within 500 ms and leaves the folder.
    if (!(await state()).close.enabled) fail("the page did not take over the close button");
    const pressedAt = Date.now();
    const { seq } = await route("POST", "close", {});
    await waitFor("the acknowledgement", async () => (await state()).close.acked >= seq, 2000);
    const ackMs = Date.now() - pressedAt;
    if (ackMs >= 500) fail(`the page acknowledged after ${ackMs} ms`);
    await main.waitForSelector("[data-testid=home]", { timeout: 5000 });
    await sleep(700);
    if (!(await state()).main.visible) fail("leaving the folder hid the window");
    if (!logMessages().includes("close button: session closes, Sessions screen")) fail("no log line for leaving the folder");

    // 5. On the sessions screen the next press closes the window.
    const second = (await route("POST", "close", {})).seq;
    await waitFor("the window to close", async () => !(await state()).main.visible, 2000);
    await sleep(700);
    const lines = logMessages();
    if (!lines.includes("close button: window closes") || !lines.includes("close button: the page closes the window"))
      fail(`close lines:\n${lines.filter((l) => l.startsWith("close button")).join("\n")}`);
    if (lines.some((l) => l.includes("no answer from the page"))) fail(`press ${second} went unanswered`);

    if (apiRequests.length) fail(`the page used the development transport: ${apiRequests.join(", ")}`);
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    // The policy is in force: a script written into the page does not run.
    const inlineRan = await main.evaluate(async () => {
      const probe = document.createElement("script");
      probe.textContent = "window.__inlineRan = true;";
      document.head.appendChild(probe);
      await new Promise((done) => setTimeout(done, 50));
      return Boolean(window.__inlineRan);
    });
    if (inlineRan) fail("the page's Content-Security-Policy let a script written into the page run");
    console.log(`e2e frame: ok (close press acknowledged in ${ackMs} ms)`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopHost(host);
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e frame: FAILED: ${e.message}`);
  process.exit(1);
});
