// What every end-to-end run shares: the program under test, the headless host it starts,
// and Debian's Chromium with the flags a machine without a GPU or network needs.
import { execFileSync, spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "..", "..");
export const program = resolve(process.argv[2] ?? join(root, process.env.HV_BUILD_DIR ?? "build", "app", "halvane"));
export const chromiumPath = process.env.HV_CHROMIUM ?? "/usr/bin/chromium";

export function fail(msg) {
  throw new Error(msg);
}

/** The parsed sidecar of a photo, or null before it is written. */
export function sidecarOf(photo) {
  const file = join(dirname(photo), ".halvane", photo.slice(dirname(photo).length + 1) + ".json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A session the host makes under `parent`, with the usual four folders; its record (with `capture`). */
export const newSession = (addr, parent, name) =>
  call(addr, "new_session", { parent, name, folders: { capture: "Capture", selects: "Selects", output: "Output", trash: "Trash" } });

/** The page's init script that opens `folder` on its first start (reloads keep what the page moved to). */
export const firstOpens = (folder) =>
  `if (!localStorage.getItem("halvane.lastFolder")) { localStorage.setItem("halvane.lastFolder", ${JSON.stringify(folder)}); localStorage.setItem("halvane.home", "0"); }`;

// Checks run side by side share one software GPU: a wait sized for a quiet machine is stretched by
// this factor (scripts/e2e.sh sets it). A longer wait costs time only when the check fails anyway.
const waitScale = Math.min(Math.max(Number(process.env.HV_E2E_WAIT_SCALE) || 1, 1), 10);

/** Polls `test` every 20 ms until it answers something true; fails after `ms` (stretched by the run's wait scale). */
export async function waitFor(what, test, ms = 10000) {
  const until = Date.now() + ms * waitScale;
  for (;;) {
    const v = await test();
    if (v) return v;
    if (Date.now() > until) fail(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// The smallest baseline JPEG (1 x 1 grey), for checks about a photo's file and sidecar, not its pixels.
export const TINY_JPEG = Buffer.from(
  "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQEw8QEBD/yQALCAABAAEBAREA/8wABgAQEAX/2gAIAQEAAD8A0s8g/9k=",
  "base64",
);

/** Starts `halvane --serve --port 0` and resolves `address` with {url, port, token} once it prints them. */
export function startHost(env, extraArgs = [], exe = program) {
  const child = spawn(exe, ["--serve", "--port", "0", ...extraArgs], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const address = new Promise((resolveAddr, rejectAddr) => {
    const timer = setTimeout(() => rejectAddr(new Error(`no address line within 20 s; stderr: ${err}`)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^halvane: serving (http:\/\/127\.0\.0\.1:(\d+)\/#t=([0-9a-f]{64}))\n/);
      if (m) {
        clearTimeout(timer);
        resolveAddr({ url: m[1], port: Number(m[2]), token: m[3] });
      }
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      clearTimeout(timer);
      rejectAddr(new Error(`halvane exited with ${code} before serving; stderr: ${err}`));
    });
  });
  return { child, address, output: () => out };
}

/**
 * The page the host serves, in headless Chromium (Korean, 1400 x 900), once it has started.
 * Page errors collect in `errors`; `init` runs in the page before its own scripts. Actions may
 * take two minutes.
 */
export async function openApp(url, { init } = {}) {
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({ locale: "ko-KR", viewport: { width: 1400, height: 900 } });
    const page = await context.newPage();
    // Playwright's actions wait for animation frames (a stable element, mouse input), which a
    // software GPU withholds while it renders a photo: tens of seconds on a loaded machine.
    page.setDefaultTimeout(120000);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    if (init) await page.addInitScript(init);
    await page.goto(url);
    // The page's start renders the first photo; beside other checks' first renders a software
    // GPU can hold it past half a minute.
    await page.waitForSelector("#main-root[data-started='1']", { timeout: 120000 });
    return { browser, context, page, errors };
  } catch (e) {
    await browser.close().catch(() => {});
    throw e;
  }
}

/** Clicks a photo of the open folder in the browser and waits until the viewer shows it. */
export async function showPhoto(page, path) {
  await page.waitForSelector(`[data-testid=browser] [data-path="${path}"]`, { timeout: 20000 });
  await page.click(`[data-testid=browser] [data-path="${path}"]`);
  await page.waitForSelector(`.viewer[data-shown="${path}"]`, { timeout: 60000 });
}

/** Closes the browser (when one was opened), ends the host and removes the check's home. */
export async function closeApp(browser, host, temp) {
  if (browser) await browser.close().catch(() => {});
  await stopHost(host);
  rmSync(temp, { recursive: true, force: true });
}

/** Runs a check's main; a failure is printed the way scripts/test.sh reads it and ends the run. */
export function runCheck(name, main) {
  main().catch((e) => {
    console.error(`e2e ${name}: FAILED: ${e.message}`);
    process.exit(1);
  });
}

/** One router command over the host's development transport: the parsed JSON reply, or a thrown error with its text. */
export async function call({ port, token }, cmd, args = {}) {
  const r = await fetch(`http://127.0.0.1:${port}/api/${cmd}`, {
    method: "POST",
    headers: { "x-hv-token": token, "content-type": "application/json" },
    body: JSON.stringify(args),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(text);
  return JSON.parse(text);
}

/** Ends the host and waits until it is gone. */
export async function stopHost(host) {
  host.child.kill("SIGTERM");
  await new Promise((r) => (host.child.exitCode !== null ? r() : host.child.on("exit", r)));
}

/** Headless Chromium with WebGL2 through SwiftShader and no background traffic. */
export function launchBrowser() {
  const args = [
    "--use-angle=swiftshader",
    "--enable-unsafe-swiftshader",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
  ];
  // Chromium's sandbox needs user namespaces that a root account in a container lacks.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

/**
 * A throw-away home for one run: every per-user folder the program uses points inside it,
 * the updater is off and the app log is the default one, which `logMessages` reads back
 * without its time stamps; `systemctlCalls` lists what the login item asked systemctl.
 */
export function isolatedHome(prefix) {
  const temp = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: temp,
    XDG_STATE_HOME: join(temp, "state"),
    XDG_CONFIG_HOME: join(temp, "config"),
    XDG_CACHE_HOME: join(temp, "cache"),
    XDG_DATA_HOME: join(temp, "data"),
    HALVANE_NO_UPDATE: "1",
    // The page's status poll starts the phone-link service: it listens on loopback only, and
    // its login item is kept by a stand-in systemctl that records its calls and starts nothing.
    HALVANE_LINK_LISTEN: "127.0.0.1",
    PATH: `${join(root, "login-item", "tests", "stub")}:${process.env.PATH ?? "/usr/bin:/bin"}`,
    HV_STUB_SYSTEMCTL_LOG: join(temp, "systemctl.log"),
  };
  delete env.HV_STUB_SYSTEMCTL_DOWN;
  delete env.HALVANE_LINK;
  delete env.HALVANE_LINK_STATE;
  delete env.HALVANE_LOG;
  const logFile = join(temp, "state", "halvane", "halvane.log");
  const logText = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
  const logMessages = () =>
    logText()
      .split("\n")
      .filter(Boolean)
      .map((l) => l.replace(/^\[[^\]]+\] /, ""));
  const systemctlCalls = () => {
    const f = env.HV_STUB_SYSTEMCTL_LOG;
    return existsSync(f) ? readFileSync(f, "utf8").split("\n").filter(Boolean) : [];
  };
  return { temp, env, logFile, logText, logMessages, systemctlCalls };
}

/** Stand-ins for the file manager and browser hand-off (gdbus, xdg-open): they note what they were asked to show. */
export function fakeFileManager(temp) {
  const bin = join(temp, "bin");
  mkdirSync(bin, { recursive: true });
  const note = join(temp, "revealed.txt");
  for (const tool of ["gdbus", "xdg-open"]) {
    const script = join(bin, tool);
    writeFileSync(script, `#!/bin/sh\necho "$@" >> '${note}'\nexit 0\n`);
    chmodSync(script, 0o755);
  }
  return { bin, note };
}

/** The real camera and phone files (HV_SAMPLES_DIR, else the shared folder beside the checkout). */
export const samplesDir = process.env.HV_SAMPLES_DIR ?? resolve(root, "..", "shared", "samples");

/**
 * A throw-away home (as `isolatedHome`) with the build's generated sample folder in it, after
 * checking that the program, the sample maker and Chromium are there.
 */
export function sampleFolderHome(prefix) {
  const maker = resolve(dirname(program), "..", "tools", "make_sample_folder");
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(maker)) fail(`no sample maker at ${maker}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const home = isolatedHome(prefix);
  const folder = join(home.temp, "sample-photos");
  execFileSync(maker, [folder]);
  return { ...home, folder };
}

/**
 * A throw-away home with a folder "photos" of links to the named real sample files (linked, not
 * copied: sidecars go beside the links, in the check's own folder); `paths` are the links.
 */
export function linkedSamplesHome(prefix, names) {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const home = isolatedHome(prefix);
  const folder = join(home.temp, "photos");
  mkdirSync(folder, { recursive: true });
  const paths = names.map((n) => {
    const link = join(folder, n);
    symlinkSync(join(samplesDir, n), link);
    return link;
  });
  return { ...home, folder, paths };
}

/**
 * The RGBA pixels of the viewer's canvas as it shows (from a screenshot: the canvas keeps no
 * drawing buffer), decoded in the page; `bare` hides the tools' overlay over it first. Null
 * while there is no canvas.
 */
export async function viewerPixels(page, { bare = false } = {}) {
  const canvas = page.locator(".viewer canvas").first();
  if (!(await canvas.count())) return null;
  // Hidden through the element's style object: the page's content policy refuses style sheets
  // added from outside.
  const overlay = (hide) => page.evaluate((h) => document.querySelectorAll(".viewer-overlay").forEach((e) => (e.style.visibility = h ? "hidden" : "")), hide);
  if (bare) await overlay(true);
  let png;
  try {
    png = (await canvas.screenshot()).toString("base64");
  } finally {
    if (bare) await overlay(false);
  }
  const got = await page.evaluate(async (data) => {
    // The page's content policy allows images from blob: URLs, not data: ones.
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const img = new Image();
    img.src = URL.createObjectURL(new Blob([bytes], { type: "image/png" }));
    await img.decode();
    URL.revokeObjectURL(img.src);
    const g = Object.assign(document.createElement("canvas"), { width: img.width, height: img.height }).getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    let s = "";
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
    return { w: img.width, h: img.height, b64: btoa(s) };
  }, png);
  return { w: got.w, h: got.h, px: Buffer.from(got.b64, "base64") };
}

/**
 * One page script of an entry module (and its style sheet, when it imports one), built as a
 * plain script that defines `window[name]`.
 */
export async function pageBundle(entry, name) {
  const { build } = await import("vite");
  const outDir = mkdtempSync(join(tmpdir(), "hv-bundle-"));
  try {
    await build({
      configFile: false,
      logLevel: "silent",
      root: resolve(here, ".."),
      esbuild: { jsx: "automatic" },
      // Library builds leave this to the bundler of the using page; here the page is a plain script.
      define: { "process.env.NODE_ENV": JSON.stringify("production") },
      build: {
        outDir,
        emptyOutDir: true,
        minify: false,
        cssCodeSplit: false,
        lib: { entry, formats: ["iife"], name, fileName: () => "bundle.js", cssFileName: "bundle" },
      },
    });
    const css = join(outDir, "bundle.css");
    return { js: readFileSync(join(outDir, "bundle.js"), "utf8"), css: existsSync(css) ? readFileSync(css, "utf8") : "" };
  } finally {
    rmSync(outDir, { recursive: true, force: true });
  }
}

/**
 * Runs named cases, each on a fresh page of its own origin (for local storage) that holds one
 * page bundle and is answered here, so nothing reaches the network. Exits 1 when a case fails.
 * Each case gets the page and the screenshot folder (argv[2] or a temporary one).
 */
export async function runBundleCases(name, entry, global, cases) {
  const shots = resolve(process.argv[2] ?? mkdtempSync(join(tmpdir(), `hv-${name}-shots-`)));
  mkdirSync(shots, { recursive: true });
  const code = await pageBundle(entry, global);
  const browser = await launchBrowser();
  let failed = 0;
  try {
    for (const c of cases) {
      const page = await browser.newPage({ viewport: { width: 900, height: 800 } });
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      const origin = "http://127.0.0.1:9";
      await page.route(`${origin}/**`, (r) =>
        r.fulfill({ contentType: "text/html", body: `<!doctype html><html lang="ko"><head><style>${code.css}</style></head><body><div id="root"></div></body></html>` }),
      );
      await page.goto(`${origin}/${name}.html`);
      await page.addScriptTag({ content: code.js });
      try {
        await c.fn(page, shots);
        if (errors.length) fail(`page errors: ${errors.join("; ")}`);
        console.log(`ok - ${c.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${c.name}: ${e.message}`);
      } finally {
        await page.close();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`${cases.length - failed} passed, ${failed} failed (screenshots in ${shots})`);
  if (failed) process.exit(1);
}

/** Opens every folded section of the shown tab and takes a screenshot of the whole panel. */
export async function shootTab(page, shots, tab, name, height = 3200) {
  await page.setViewportSize({ width: 900, height });
  await page.evaluate((t) => window.hvPanels.state().showTab(t), tab);
  await page.waitForSelector(`.tp-body[data-tab=${tab}]`);
  for (const head of await page.$$(".tp-body .sec:not(.open) > .sec-h")) await head.click();
  await sleep(250);
  const cards = await page.$$eval(".tp-body .tp-card", (els) => els.map((e) => e.dataset.card));
  await page.locator("[data-testid=tool-panel]").screenshot({ path: join(shots, `${name}.png`) });
  return cards;
}
