// End to end: the window protocol of the headless host, driven through its test routes
// (--test-routes) with the real page open in Chromium in both windows. A small client in
// each tab plays the page's side of the protocol over its own bridge socket; the page's
// own shell module answers the exit request.
// Usage: node e2e/window.mjs [path/to/halvane]
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumPath, fail, isolatedHome, launchBrowser, program, sleep, startHost } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// Runs in the browser tab: a bridge client of its own for window `win`.
function installClient([port, token, win]) {
  const enc = new TextEncoder();
  const dec = new TextDecoder();
  const t = { events: [], replies: new Map(), nextId: 1 };
  t.ready = new Promise((res, rej) => {
    t.sock = new WebSocket(`ws://127.0.0.1:${port}/ws?t=${token}&win=${win}`);
    t.sock.binaryType = "arraybuffer";
    t.sock.onopen = res;
    t.sock.onerror = () => rej(new Error("bridge socket refused"));
  });
  t.sock.onmessage = (ev) => {
    if (typeof ev.data === "string") {
      t.events.push(JSON.parse(ev.data));
      return;
    }
    const n = new DataView(ev.data).getUint32(0, true);
    const head = JSON.parse(dec.decode(new Uint8Array(ev.data, 4, n)));
    const body = dec.decode(new Uint8Array(ev.data, 4 + n));
    t.replies.get(head.id)?.(head.ok ? { ok: true, value: body === "" ? null : JSON.parse(body) } : { ok: false, error: head.error });
  };
  t.call = async (name, payload) => {
    await t.ready;
    const id = t.nextId++;
    const json = enc.encode(JSON.stringify({ id, name, payload }));
    const frame = new Uint8Array(4 + json.length);
    new DataView(frame.buffer).setUint32(0, json.length, true);
    frame.set(json, 4);
    const answer = new Promise((res) => t.replies.set(id, res));
    t.sock.send(frame.buffer);
    return answer;
  };
  window.__t = t;
  return t.ready.then(() => true);
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env, logFile, logMessages } = isolatedHome("hv-e2e-win-");
  const host = startHost(env, ["--test-routes"]);
  let browser;
  let exited = false;
  host.child.on("exit", () => (exited = true));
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
    if ((await fetch(`http://127.0.0.1:${port}/test/state`)).status !== 403) fail("a test route answered without the token");

    browser = await launchBrowser();
    // The page in its own language, so the texts checked below are the Korean ones.
    const context = await browser.newContext({ locale: "ko-KR" });
    const main = await context.newPage();
    const viewer = await context.newPage();
    const errors = [];
    for (const p of [main, viewer]) p.on("pageerror", (e) => errors.push(String(e)));
    await main.goto(url);
    await main.waitForSelector("#main-root", { timeout: 20000 });
    await viewer.goto(url.replace("/#", "/?viewer=1#"));
    await viewer.waitForSelector("#viewer-root", { timeout: 20000 });
    await main.evaluate(installClient, [port, token, "main"]);
    await viewer.evaluate(installClient, [port, token, "viewer"]);
    const call = (page, name, payload = {}) => page.evaluate(([n, p]) => window.__t.call(n, p), [name, payload]);
    const events = (page, name) => page.evaluate((n) => window.__t.events.filter((e) => e.event === n), name);
    // An empty list is no answer yet.
    const someEvents = async (page, name) => {
      const list = await events(page, name);
      return list.length ? list : null;
    };
    const waitFor = async (what, test, ms = 5000) => {
      const until = Date.now() + ms;
      for (;;) {
        const v = await test();
        // An empty list of events is "not yet", not an answer.
        if (Array.isArray(v) ? v.length > 0 : v) return v;
        if (Date.now() > until) fail(`timed out waiting for ${what}`);
        await sleep(25);
      }
    };

    // The real page takes over the close button as it boots.
    await waitFor("the page's takeover", () => logMessages().includes("close button: the page takes it (true)"), 10000);

    // 1. Protocol off: the press hides at once.
    await call(main, "close_to_page", { on: false });
    await route("POST", "close", {});
    if ((await state()).main.visible) fail("with the protocol off the press did not hide the window");
    if ((await events(main, "hv-close")).length) fail("hv-close went out with the protocol off");
    // "win.showMain" brings it back.
    await route("POST", "menu", { id: "win.showMain" });
    if (!(await state()).main.visible) fail("win.showMain did not restore the window");

    // 2. Protocol on: the page answers the press and, with no folder open, closes the window itself.
    await call(main, "close_to_page", { on: true });
    const { seq } = await route("POST", "close", {});
    const [asked] = await waitFor("hv-close", () => someEvents(main, "hv-close"));
    if (asked.payload !== seq) fail(`hv-close carried ${asked.payload}, not ${seq}`);
    await waitFor("the page to close the window", async () => !(await state()).main.visible, 2000);
    await sleep(750);
    if (logMessages().some((l) => l === `close button #${seq}: no answer from the page, hidden`)) fail("the page did not acknowledge in time");
    await route("POST", "menu", { id: "win.showMain" });
    // 4. A second launch with two files and a link: one hv-opened, three entries, then none.
    await route("POST", "menu", { id: "win.showMain" });
    await route("POST", "open", { uris: ["file:///photos/a.jpg", "file:///photos/b%20c.ARW", "halvane://gallery/x?y=1"] });
    await waitFor("hv-opened", () => someEvents(main, "hv-opened"));
    await sleep(100);
    if ((await events(main, "hv-opened")).length !== 1) fail("expected exactly one hv-opened");
    // The page took the entries itself: the paths went to its drop handling (the folder does
    // not exist here) and the link to the gallery handler, and nothing is left for anyone else.
    const status = () => main.evaluate(() => document.querySelector("[data-testid=status]")?.textContent ?? "");
    // "gallery/x" is no gallery link the handler knows, so its answer is the unknown-link line.
    await waitFor("the page's answer to the link", async () => (await status()) === "알 수 없는 링크예요").catch(async (e) => {
      const started = await main.evaluate(() => document.querySelector("#main-root")?.getAttribute("data-started"));
      throw new Error(`${e.message} (status "${await status()}", started ${started}, errors ${errors.join("; ")}, log:\n${logMessages().join("\n")})`);
    });
    const rest = await call(main, "opened_paths");
    if (JSON.stringify(rest.value) !== "[]") fail(`the page left ${JSON.stringify(rest)}`);

    // 5. The viewer hears "halvane-viewer" from main; main keeps its own title.
    await call(main, "open_viewer");
    await call(main, "emit_event", { event: "halvane-viewer", payload: { kind: "state", current: "/photos/a.jpg" }, window: "viewer" });
    // The main page's own feed also talks on this channel; look for the message sent here.
    await waitFor("the viewer message", async () => (await events(viewer, "halvane-viewer")).some((e) => e.payload?.current === "/photos/a.jpg"));
    await call(viewer, "toggle_fullscreen");
    await call(main, "set_title", { title: "a.jpg — 1/2 — Halvane Studio" });
    await call(main, "set_zoom", { zoom: 1.25 });
    const menu = await call(main, "set_menu", {
      items: [{ label: "파일", items: [{ id: "file.open", label: "열기…", accelerator: "Cmd+O" }, { separator: true }] }],
    });
    if (!menu.ok) fail(`set_menu: ${menu.error}`);
    await route("POST", "menu", { id: "file.open" });
    await waitFor("the menu click", async () => (await events(main, "hv-menu")).some((e) => e.payload === "file.open"));
    await route("POST", "drop", { paths: ["/photos/a.jpg"] });
    await waitFor("the drop", async () => (await events(main, "hv-drop")).some((e) => e.payload.paths[0] === "/photos/a.jpg"));
    let st = await state();
    if (!st.viewer.asked || !st.viewer.fullscreen || st.main.fullscreen) fail(`viewer state ${JSON.stringify(st.viewer)}`);
    if (st.main.title !== "a.jpg — 1/2 — Halvane Studio" || st.main.zoom !== 1.25) fail(`main state ${JSON.stringify(st.main)}`);
    if (st.menu[0].items[0].accel !== "<Primary>o") fail(`menu ${JSON.stringify(st.menu)}`);

    // 6. Dialog answers come from the queue.
    await route("POST", "dialog", { answers: [["/photos/a.jpg", "/photos/b.jpg"], true] });
    const files = await call(main, "dialog_open", { multiple: true, filters: [{ name: "Photos", extensions: ["jpg"] }] });
    const yes = await call(main, "dialog_confirm", { message: "삭제할까요?" });
    const cancelled = await call(main, "dialog_open", { directory: true });
    if (files.value?.length !== 2 || yes.value !== true || cancelled.value !== null)
      fail(`dialogs answered ${JSON.stringify([files, yes, cancelled])}`);

    // 3. Protocol on, no page to answer: hidden by the watchdog after 500 ms, not before.
    const origin = new URL(url).origin;
    await main.goto(`${origin}/no-page`);
    await main.evaluate(installClient, [port, token, "main"]);
    await route("POST", "menu", { id: "win.showMain" });
    const pressed = Date.now();
    const third = (await route("POST", "close", {})).seq;
    await sleep(300);
    if (!(await state()).main.visible) fail("hidden before the page had its 500 ms");
    await waitFor("the watchdog", async () => !(await state()).main.visible);
    const took = Date.now() - pressed;
    if (took < 480) fail(`hidden after ${took} ms`);
    const want = [
      "close button: the page takes it (true)",
      "close button: the page takes it (false)",
      "close button #1: page off",
      "close button: the page takes it (true)",
      `close button #${seq}: page asked`,
      "close button: the page closes the window",
      `close button #${third}: page asked`,
      `close button #${third}: no answer from the page, hidden`,
    ];
    const got = logMessages().filter((l) => l.startsWith("close button"));
    let at = 0;
    for (const l of got) if (l === want[at]) at++;
    // The page's own line races the shell's line it causes, so it is only looked for.
    if (!got.includes("close button: window closes")) fail("the page did not log its decision");
    if (at !== want.length) fail(`log lines:\n${got.join("\n")}\nwanted in this order:\n${want.join("\n")}`);
    // The real page again, for the exit handshake.
    await main.goto(url);
    await main.waitForSelector("#main-root", { timeout: 20000 });
    await route("POST", "menu", { id: "win.showMain" });

    if (errors.length) fail(`page errors: ${errors.join("; ")}`);

    // 7. Quitting asks the page, whose shell module answers at once: the program ends
    //    well before the 8 s it would wait for a silent page.
    const quitAt = Date.now();
    await route("POST", "quit", {});
    await waitFor("the program to exit", () => exited, 5000);
    const quitMs = Date.now() - quitAt;
    if (quitMs > 1200) fail(`the exit took ${quitMs} ms: the page did not acknowledge`);
    console.log(`e2e window: ok (watchdog hid after ${took} ms; exit acknowledged in ${quitMs} ms)`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (!exited) host.child.kill("SIGKILL");
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e window: FAILED: ${e.message}`);
  process.exit(1);
});
