// End to end: the page's command client against the real core through the headless host's
// WebSocket bridge: ping, a folder listing and a decoded frame read back into pixels.
// Usage: node e2e/api.mjs [path/to/halvane]
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "..", "..");
const program = resolve(process.argv[2] ?? join(root, process.env.HV_BUILD_DIR ?? "build", "app", "halvane"));
const photos = resolve(dirname(program), "..", "sample-photos");
const chromiumPath = process.env.HV_CHROMIUM ?? "/usr/bin/chromium";

function fail(msg) {
  throw new Error(msg);
}

function startHost(env) {
  const child = spawn(program, ["--serve", "--port", "0"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let err = "";
  const address = new Promise((ok, no) => {
    const timer = setTimeout(() => no(new Error(`no address line within 20 s; stderr: ${err}`)), 20000);
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/^halvane: serving (http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64})\n/);
      if (m) {
        clearTimeout(timer);
        ok(m[1]);
      }
    });
    child.stderr.on("data", (d) => (err += d));
    child.on("exit", (code) => {
      clearTimeout(timer);
      no(new Error(`halvane exited with ${code} before serving; stderr: ${err}`));
    });
  });
  return { child, address };
}

async function bundle() {
  const out = await build({
    configFile: false,
    logLevel: "silent",
    root: resolve(here, ".."),
    build: {
      write: false,
      minify: false,
      lib: { entry: join(here, "apiEntry.ts"), formats: ["iife"], name: "hvApiE2E", fileName: () => "api.js" },
    },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(photos)) fail(`no sample folder at ${photos}; the build makes it`);
  const jpeg = readdirSync(photos).find((n) => n.endsWith(".jpg"));
  if (!jpeg) fail(`no JPEG in ${photos}`);
  const temp = mkdtempSync(join(tmpdir(), "hv-e2e-api-"));
  const env = {
    ...process.env,
    HOME: temp,
    XDG_STATE_HOME: join(temp, "state"),
    XDG_CONFIG_HOME: join(temp, "config"),
    XDG_CACHE_HOME: join(temp, "cache"),
    HALVANE_NO_UPDATE: "1",
  };
  delete env.HALVANE_LOG;
  const code = await bundle();
  const host = startHost(env);
  let browser;
  try {
    const url = await host.address;
    const args = ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--disable-background-networking", "--no-first-run"];
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(url);
    await page.waitForSelector("#main-root", { timeout: 20000 });
    await page.addScriptTag({ content: code });
    const got = await page.evaluate(
      async ({ folder, file }) => {
        const { api, hostKind } = window.hvApiE2E;
        const ping = await api.ping();
        const listing = await api.listFolder(folder);
        const frame = await api.decode(`${folder}/${file}`);
        let bad = "";
        try {
          await api.decode(`${folder}/missing.jpg`);
        } catch (e) {
          bad = String(e.message ?? e);
        }
        return {
          host: hostKind(),
          ping,
          images: listing.images.map((i) => i.name),
          info: { width: frame.info.width, height: frame.info.height },
          width: frame.width,
          height: frame.height,
          samples: frame.data.length,
          alpha: frame.data[3],
          lit: frame.data.some((v, i) => i % 4 !== 3 && v !== 0),
          bad,
        };
      },
      { folder: photos, file: jpeg },
    );
    if (got.host !== "headless") fail(`the client ran over ${got.host}, not the bridge`);
    if (JSON.stringify(got.ping) !== JSON.stringify({ ok: true, version: "0.1.0" })) fail(`ping gave ${JSON.stringify(got.ping)}`);
    if (!got.images.includes(jpeg)) fail(`the listing lacks ${jpeg}: ${JSON.stringify(got.images)}`);
    if (got.width <= 0 || got.samples !== got.width * got.height * 4) fail(`the frame is ${JSON.stringify(got)}`);
    if (got.alpha !== 15360) fail(`alpha is ${got.alpha}, not half-float 1.0`);
    if (!got.lit) fail("the decoded frame is black");
    if (!got.bad) fail("decoding a missing file did not fail");
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e api: ok (${jpeg} ${got.width}x${got.height}, ${got.images.length} photos listed)`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    host.child.kill("SIGTERM");
    await new Promise((r) => (host.child.exitCode !== null ? r() : host.child.on("exit", r)));
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e api: FAILED: ${e.message}`);
  process.exit(1);
});
