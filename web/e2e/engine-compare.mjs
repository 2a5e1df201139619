// End to end: the viewer's renderer through the native engine of the headless host, forced onto
// whatever Mesa offers (llvmpipe without a GPU): each picture and read-back the engine gives
// back equals what the renderer draws itself on WebGL2 (within 2 of 255). The harness page
// reaches the host's /engine/ routes as its own origin through the dev server's proxy. A host
// without those routes (404) skips the check with a message.
// Usage: node e2e/engine-compare.mjs [path/to/halvane]
import { existsSync } from "node:fs";
import { fail, isolatedHome, program, startHost, stopHost } from "./harness.mjs";
import { hvOf, openHarness } from "./render/driver.mjs";
import { engineCases } from "./render/engineCases.mjs";
import { rmSync } from "node:fs";

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-engine-compare-");
  const host = startHost(env);
  let harness = null;
  let failed = 0;
  try {
    const { port, token } = await host.address;
    const start = await fetch(`http://127.0.0.1:${port}/engine/info`, { headers: { "x-hv-token": token } });
    if (start.status === 404) {
      console.log("e2e engine-compare: skipped: the host has no /engine/ routes yet");
      return;
    }
    harness = await openHarness({ width: 128, height: 96, entry: `engine.html?engine=${token}`, proxy: { "/engine": `http://127.0.0.1:${port}` } });
    const hv = hvOf(harness.page);
    const why = await hv(() => hv.engine());
    if (why !== null) fail(`the engine did not start: ${why}`);
    for (const c of engineCases()) {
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
    console.log("e2e engine-compare: ok");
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
