// End to end: no edit is lost when the program ends. The real page in the headless host rates
// a photo and the program is ended at once, before the 400 ms save delay is over: through the
// quit path (the page is asked and answers) and through SIGTERM; either way the rating is in the
// photo's sidecar. Then an update arrives while the sidecar cannot be written: the page holds it
// (no go-ahead) until a retry saves the edit.
// Usage: node e2e/saves.mjs [path/to/halvane]
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromiumPath, fail, isolatedHome, launchBrowser, program, sleep, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

const sidecarFile = (folder, name) => join(folder, ".halvane", `${name}.json`);
function sidecar(folder, name) {
  const f = sidecarFile(folder, name);
  try {
    return existsSync(f) ? JSON.parse(readFileSync(f, "utf8")) : null;
  } catch {
    return null;
  }
}

/** The bridge's frames: u32 little-endian header length, the JSON header, then the body. */
function readFrame(buf) {
  const n = buf.readUInt32LE(0);
  return { head: JSON.parse(buf.subarray(4, 4 + n).toString("utf8")), body: buf.subarray(4 + n) };
}
function replyFrame(id, value) {
  const head = Buffer.from(JSON.stringify({ id, ok: true }));
  const len = Buffer.alloc(4);
  len.writeUInt32LE(head.length, 0);
  return Buffer.concat([len, head, Buffer.from(JSON.stringify(value))]);
}

/**
 * One run: the host with a folder of one photo, the page opened on it. `intercept` may answer
 * some of the page's bridge calls itself (the updater is off in this build).
 */
async function withPage(label, run, intercept = null) {
  const { temp, env } = isolatedHome(`hv-e2e-saves-${label}-`);
  const folder = join(temp, "Shoot");
  mkdirSync(folder);
  writeFileSync(join(folder, "a.jpg"), TINY_JPEG);
  const host = startHost(env, ["--test-routes"]);
  let exited = false;
  const gone = new Promise((r) => host.child.on("exit", () => r((exited = true))));
  let browser;
  try {
    const { url, port, token } = await host.address;
    const route = async (action, body = {}) => {
      const r = await fetch(`http://127.0.0.1:${port}/test/${action}`, {
        method: "POST",
        headers: { "x-hv-token": token, "content-type": "application/json" },
        body: JSON.stringify(body),
      });
      if (!r.ok) fail(`/test/${action}: ${r.status} ${await r.text()}`);
    };
    browser = await launchBrowser();
    const context = await browser.newContext({ locale: "ko-KR" });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    if (intercept) {
      await page.routeWebSocket(/\/ws\?/, (ws) => {
        const server = ws.connectToServer();
        ws.onMessage((m) => {
          if (typeof m !== "string") {
            const { head } = readFrame(m);
            const answer = intercept(head, (value) => ws.send(replyFrame(head.id, value)));
            if (answer) return;
          }
          server.send(m);
        });
        server.onMessage((m) => ws.send(m));
      });
    }
    await page.goto(url);
    await page.waitForSelector("#main-root[data-started='1']", { timeout: 20000 });
    await page.evaluate((f) => localStorage.setItem("halvane.lastFolder", f), folder);
    await page.reload();
    await waitFor("the folder", async () => (await page.title()) === "a.jpg — 1/1 — Halvane Studio", 20000);
    await run({ page, folder, route, host, gone, exited: () => exited, errors });
    if (errors.length) fail(`${label}: page errors: ${errors.join("; ")}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (!exited) host.child.kill("SIGKILL");
    await gone;
    rmSync(temp, { recursive: true, force: true });
  }
}

async function quitAtOnce(label, quit) {
  await withPage(label, async (run) => {
    await run.page.keyboard.press("3");
    // At once: the rating is still in its save delay.
    await quit(run);
    await Promise.race([run.gone, sleep(12000).then(() => fail(`${label}: the program did not end`))]);
    const rec = sidecar(run.folder, "a.jpg");
    if (rec?.meta?.rating !== 3) fail(`${label}: after quitting the sidecar holds ${JSON.stringify(rec)}`);
  });
}

async function heldUpdate() {
  const waits = [];
  let applied = 0;
  const intercept = (head, answer) => {
    const cmd = head.name === "hv" ? head.payload?.cmd : null;
    if (cmd === "update_wait") {
      waits.push(answer);
      return true;
    }
    if (cmd === "update_apply") {
      applied++;
      answer({ ok: true, phase: "ready" });
      return true;
    }
    return false;
  };
  await withPage(
    "update",
    async ({ page, folder }) => {
      // The sidecar's name taken by a folder: every write of it fails.
      const blocker = sidecarFile(folder, "a.jpg");
      mkdirSync(blocker, { recursive: true });
      await page.keyboard.press("4");
      await waitFor("the page's update poll", () => waits.length > 0);
      // Every poll still waiting hears it (the ones of the page before its reload are gone anyway).
      const ready = { seq: 1, phase: "ready", blocking: true, build: "1", target: "2", done: 0, total: 0, notes: "", error: "" };
      for (const answer of waits.splice(0)) answer(ready);
      await page.waitForSelector("[data-testid=update-save-retry]", { timeout: 10000 });
      await sleep(500);
      if (applied) fail("the update was applied although the edit could not be saved");
      rmSync(blocker, { recursive: true, force: true });
      await page.click("[data-testid=update-save-retry]");
      await waitFor("the go-ahead after the retry", () => applied === 1);
      const rec = sidecar(folder, "a.jpg");
      if (rec?.meta?.rating !== 4) fail(`before the go-ahead the sidecar holds ${JSON.stringify(rec)}`);
    },
    intercept,
  );
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  // Quit as the menu's Quit does: the host asks the page and waits for its answer.
  await quitAtOnce("quit", ({ route }) => route("menu", { id: "app.quit" }));
  await quitAtOnce("sigterm", async ({ host }) => void host.child.kill("SIGTERM"));
  await heldUpdate();
  console.log("e2e saves: ok (a rating made just before quitting or SIGTERM is on disk; an update waits for failed saves)");
}

main().catch((e) => {
  console.error(`e2e saves: FAILED: ${e.message}`);
  process.exit(1);
});
