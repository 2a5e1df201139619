// End to end: the colour sections on the real raw sample. A DNG camera profile written into
// the user's profile folder is offered for the photo; choosing it and the Tungsten preset lands
// in the photo's sidecar.
// Usage: node e2e/colour.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fail, linkedSamplesHome, samplesDir, sidecarOf, startHost, waitFor, openApp, closeApp, runCheck } from "./harness.mjs";

const samples = samplesDir;
const SAMPLE = "blackmagic-pocket-cinema-4k.dng";
const CAMERA = "Blackmagic Pocket Cinema Camera 4K";
const shots = process.argv[3] ? resolve(process.argv[3]) : null;

/** A little-endian DNG camera profile with a name, the camera, one illuminant and its colour matrix. */
function dcpBytes(name, camera) {
  const entries = [];
  const data = [];
  let dataAt = 8 + 2 + 5 * 12 + 4;
  const blob = (bytes) => {
    const off = dataAt;
    data.push(bytes);
    dataAt += bytes.length + (bytes.length % 2);
    if (bytes.length % 2) data.push(Buffer.alloc(1));
    return off;
  };
  const ascii = (tag, text) => {
    const b = Buffer.from(text + "\0", "latin1");
    entries.push({ tag, type: 2, count: b.length, value: b.length <= 4 ? b : blob(b) });
  };
  ascii(0xc614, camera);
  ascii(0xc6f8, name);
  const matrix = [0.68795, -0.24747, -0.04866, -0.39256, 1.20114, 0.15793, -0.08916, 0.20063, 0.58148];
  const m = Buffer.alloc(72);
  matrix.forEach((v, i) => (m.writeInt32LE(Math.round(v * 10000), i * 8), m.writeInt32LE(10000, i * 8 + 4)));
  entries.push({ tag: 0xc621, type: 10, count: 9, value: blob(m) });
  const illum = Buffer.alloc(4);
  illum.writeUInt16LE(21, 0);
  entries.push({ tag: 0xc65a, type: 3, count: 1, value: illum });
  entries.sort((a, b) => a.tag - b.tag);
  while (entries.length < 5) entries.push(null);
  const head = Buffer.alloc(8 + 2 + 5 * 12 + 4);
  head.write("II", 0, "latin1");
  head.writeUInt16LE(0x4352, 2);
  head.writeUInt32LE(8, 4);
  head.writeUInt16LE(entries.filter(Boolean).length, 8);
  entries.filter(Boolean).forEach((e, i) => {
    const at = 10 + i * 12;
    head.writeUInt16LE(e.tag, at);
    head.writeUInt16LE(e.type, at + 2);
    head.writeUInt32LE(e.count, at + 4);
    if (Buffer.isBuffer(e.value)) e.value.copy(head, at + 8);
    else head.writeUInt32LE(e.value, at + 8);
  });
  return Buffer.concat([head, ...data]);
}

async function main() {
  if (!existsSync(join(samples, SAMPLE))) {
    console.log(`e2e colour: skipped: samples folder missing (${samples})`);
    return;
  }
  const { temp, env, folder, paths: [raw] } = linkedSamplesHome("hv-e2e-colour-", [SAMPLE]);
  const profiles = join(env.XDG_CONFIG_HOME, "halvane", "Profiles");
  mkdirSync(profiles, { recursive: true });
  const dcp = join(profiles, `${CAMERA} Studio Test.dcp`);
  writeFileSync(dcp, dcpBytes("Studio Test", CAMERA));
  const host = startHost(env, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url);
    browser = app.browser;
    const { page: main, errors } = app;
    await main.waitForSelector(`[data-testid=browser] [data-path="${raw}"]`, { timeout: 20000 });
    await main.click(`[data-testid=browser] [data-path="${raw}"]`);
    await main.waitForSelector(`.viewer[data-shown="${raw}"]`, { timeout: 60000 });
    await main.click(".tp-tab[data-tab=color]");
    const select = main.locator("[data-testid=base-profile]");
    await waitFor("the generated profile offered", async () => (await select.locator("option", { hasText: "Studio Test" }).count()) > 0, 20000);
    await select.selectOption(dcp);
    await waitFor("the profile chosen", async () => (await select.inputValue()) === dcp, 10000);
    await main.locator('[data-key="wb"] .wb-mode select').selectOption("Tungsten");
    await waitFor("the sidecar", async () => {
      const a = sidecarOf(raw)?.adjust;
      return a?.profile === dcp && a?.wb?.mode === "custom" && a.wb.temp === 2850 && a.wb.tint === 0;
    }, 10000);
    const kelvin = await main.locator('[data-key="wb"] .sl-num').first().inputValue();
    if (kelvin !== "2850") fail(`the Kelvin field shows ${kelvin}`);
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await main.locator(".tool-panel, [data-testid=tool-panel]").first().screenshot({ path: join(shots, "colour-tab.png") }).catch(() => main.screenshot({ path: join(shots, "colour-tab.png") }));
    }
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e colour: ok (a .dcp in the profile folder offered, chosen with Tungsten, written to the sidecar)");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("colour", main);
