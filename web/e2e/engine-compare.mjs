// End to end: the viewer's renderer through the native engine of the headless host, forced onto
// whatever Mesa offers (llvmpipe without a GPU): each picture and read-back the engine gives
// back equals what the renderer draws itself on WebGL2 (within 2 of 255). The harness page
// reaches the host's /engine/ routes as its own origin through the dev server's proxy, which
// presents each request to the host as the host's own page would (its Host and Origin); the
// token still goes with every request.
// Usage: node e2e/engine-compare.mjs [path/to/halvane]
import { existsSync } from "node:fs";
import { fail, isolatedHome, program, startHost, stopHost } from "./harness.mjs";
import { hvOf, openHarness } from "./render/driver.mjs";
import { engineCases } from "./render/engineCases.mjs";
import { rmSync } from "node:fs";

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-engine-compare-");
  env.HALVANE_HEADLESS_ENGINE = "1";
  const host = startHost(env);
  let harness = null;
  let failed = 0;
  try {
    const { port, token } = await host.address;
    const target = `http://127.0.0.1:${port}`;
    const info = await fetch(`${target}/engine/info`, { headers: { "x-hv-token": token } });
    if (info.status !== 200) fail(`the host's /engine/info answered ${info.status}`);
    // The host refuses pages of other origins (403); this proxy is the check's own, on loopback.
    const proxy = { "/engine": { target, changeOrigin: true, headers: { origin: target } } };
    // The page starts the engine as it loads, and the start warms every prepared program: about
    // a minute on llvmpipe when the machine is busy.
    harness = await openHarness({ width: 128, height: 96, entry: `engine.html?engine=${token}`, proxy, readyMs: 240000 });
    const hv = hvOf(harness.page);
    const why = await hv(() => hv.engine());
    if (why !== null) fail(`the engine did not start: ${why}`);
    // The engine is another rasterizer than Chromium's: a pixel a step off may land one bin over.
    const figures = {};
    for (const c of engineCases({ histogramShift: 2, figures })) {
      try {
        await c.fn(hv, harness.page);
        console.log(`ok   ${c.name}`);
      } catch (e) {
        failed++;
        console.log(`FAIL ${c.name}\n     ${e instanceof Error ? e.message : e}`);
      }
    }
    const end = await hv(() => hv.engine());
    if (end !== null) fail(`the engine ended: ${end}`);
    if (harness.errors.length) fail(`page errors: ${harness.errors.join("; ")}`);
    if (failed) fail(`${failed} case(s) failed`);
    const stats = (await (await fetch(`${target}/engine/info`, { headers: { "x-hv-token": token } })).json()).stats;
    console.log(
      `e2e engine-compare: ok (${stats?.frames} frames replayed, start ${Math.round(stats?.warm_ms ?? 0)} ms; ` +
        `${figures.pictures} pictures, largest difference ${figures.pictureDiff} of 255; ${figures.reads} point reads, ` +
        `largest ${figures.readDiff} of 255 and ${figures.pickDiff?.toExponential(1)} picked; ${figures.histograms} histogram, ` +
        `pixels up to ${figures.histogramShift} bin(s) over)`,
    );
  } finally {
    await harness?.close();
    await stopHost(host);
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e engine-compare: FAILED: ${e.message}`);
  process.exit(1);
});
