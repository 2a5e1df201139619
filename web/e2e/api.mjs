// End to end: the page's command client against the real core through the headless host's
// WebSocket bridge: ping, a folder listing and a decoded frame read back into pixels.
// Usage: node e2e/api.mjs [path/to/halvane]
import { existsSync, mkdtempSync, rmSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { fail, isolatedHome, launchBrowser, program, startHost, stopHost } from "./harness.mjs";
import { build } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
const photos = resolve(dirname(program), "..", "sample-photos");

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
  const { temp, env } = isolatedHome("hv-e2e-api-");
  const code = await bundle();
  const host = startHost(env);
  let browser;
  try {
    const { url } = await host.address;
    browser = await launchBrowser();
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(url);
    await page.waitForSelector("#main-root", { timeout: 20000 });
    // Evaluated rather than added as a script element, which the page's policy refuses.
    await page.evaluate(code);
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
          // A view into the bridge's message, past its header: the samples were not copied out.
          inPlace: frame.data.byteOffset > 0 && frame.data.byteOffset % 4 === 0,
          lit: frame.data.some((v) => v !== 0),
          bad,
        };
      },
      { folder: photos, file: jpeg },
    );
    if (got.host !== "headless") fail(`the client ran over ${got.host}, not the bridge`);
    if (JSON.stringify(got.ping) !== JSON.stringify({ ok: true, version: "0.1.0" })) fail(`ping gave ${JSON.stringify(got.ping)}`);
    if (!got.images.includes(jpeg)) fail(`the listing lacks ${jpeg}: ${JSON.stringify(got.images)}`);
    if (got.width <= 0 || got.samples !== got.width * got.height * 3) fail(`the frame is ${JSON.stringify(got)}`);
    if (!got.inPlace) fail("the frame's samples were copied out of the reply");
    if (!got.lit) fail("the decoded frame is black");
    if (!got.bad) fail("decoding a missing file did not fail");
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log(`e2e api: ok (${jpeg} ${got.width}x${got.height}, ${got.images.length} photos listed)`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopHost(host);
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e api: FAILED: ${e.message}`);
  process.exit(1);
});
