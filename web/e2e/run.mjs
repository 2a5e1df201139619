// End to end: starts the headless host, opens its page in Debian's Chromium and checks
// that the page's ping came back through the WebSocket bridge and reached the app log.
// Usage: node e2e/run.mjs [path/to/halvane]
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { chromiumPath, fail, isolatedHome, launchBrowser, program, startHost, stopHost } from "./harness.mjs";

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env, logFile } = isolatedHome("hv-e2e-");
  const host = startHost(env);
  let browser;
  try {
    const { url, port, token } = await host.address;
    browser = await launchBrowser();
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));

    const sockets = [];
    page.on("websocket", (ws) => {
      const rec = { url: ws.url(), sent: 0, received: 0 };
      sockets.push(rec);
      ws.on("framesent", () => rec.sent++);
      ws.on("framereceived", () => rec.received++);
    });
    const apiRequests = [];
    page.on("request", (r) => {
      if (new URL(r.url()).pathname.startsWith("/api/")) apiRequests.push(r.url());
    });

    for (const [label, address, rootId, win] of [
      ["main", url, "#main-root", "main"],
      ["viewer", url.replace("/#", "/?viewer=1#"), "#viewer-root", "viewer"],
    ]) {
      await page.goto(address);
      await page.waitForSelector(rootId, { timeout: 20000 });
      const ping = page.getByTestId("ping");
      await ping.filter({ hasText: /^ping (ok|failed)/ }).waitFor({ timeout: 20000 });
      const shown = (await ping.textContent()) ?? "";
      if (shown !== "ping ok 0.1.0") fail(`${label}: the page shows "${shown}"`);
      const ws = sockets.find((s) => new URL(s.url).searchParams.get("win") === win);
      if (!ws) fail(`${label}: the page opened no bridge socket for win=${win}`);
      if (new URL(ws.url).searchParams.get("t") !== token) fail(`${label}: the bridge socket carries no token`);
      if (ws.sent < 2 || ws.received < 2) fail(`${label}: expected ping and log over the socket, saw ${JSON.stringify(ws)}`);
    }
    if (apiRequests.length) fail(`the page used the development transport: ${apiRequests.join(", ")}`);
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);

    // The same bridge refuses a socket without the token.
    const refused = await page.evaluate(
      (p) =>
        new Promise((res) => {
          const s = new WebSocket(`ws://127.0.0.1:${p}/ws?win=main`);
          s.onopen = () => res("opened");
          s.onerror = () => res("refused");
        }),
      port,
    );
    if (refused !== "refused") fail("a socket without the token was accepted");

    const log = existsSync(logFile) ? readFileSync(logFile, "utf8") : "";
    const lines = log.split("\n").filter((l) => /^\[\d{4}-\d\d-\d\dT[\d:.]+Z\] page ping ok 0\.1\.0 \(headless\)$/.test(l));
    if (lines.length !== 2) fail(`expected two page lines in the app log, got:\n${log}`);
    if (log.includes(token)) fail("the launch token reached the app log");
    console.log(`e2e: ok (port ${port}; ${lines.length} page lines in the app log)`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopHost(host);
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e: FAILED: ${e.message}`);
  process.exit(1);
});
