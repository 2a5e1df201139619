// Benchmark of the portrait sliders: the performance run's portrait scenario, cold and then
// warm, on the portrait sample (first in its folder), printing the scenario's drag lines (the
// portrait sliders beside the exposure and contrast drags of the same run) and the monitor's
// liquify and skin-map figures.
//
// usage: node e2e/portrait-bench.mjs [path/to/halvane]

import { existsSync } from "node:fs";
import { join } from "node:path";
import { closeApp, linkedSamplesHome, openApp, runCheck, samplesDir, sleep, startHost } from "./harness.mjs";

const PHOTOS = ["nasa-astronaut-portrait.png", "olympus-e-p3.jpg"];

async function run(scenario) {
  const { temp, env, folder, logMessages } = linkedSamplesHome(`hv-bench-portrait-${scenario}-`, PHOTOS);
  const host = startHost({ ...env, HALVANE_PERF: "1", HALVANE_PERF_SCENARIO: scenario }, ["--", folder]);
  let browser;
  try {
    const { url } = await host.address;
    browser = (await openApp(url)).browser;
    const t0 = Date.now();
    // The scenario drives the page by itself; it ends with its own line.
    while (!logMessages().some((l) => l.includes("perf scenario done"))) {
      if (Date.now() - t0 > 20 * 60 * 1000) throw new Error(`the ${scenario} scenario did not end in 20 minutes`);
      await sleep(1000);
    }
    const lines = logMessages();
    console.log(`portrait bench ${scenario}: ${Math.round((Date.now() - t0) / 1000)} s`);
    for (const l of lines) if (l.startsWith("perf drag") || l.startsWith("perf scenario")) console.log(`  ${l}`);
    for (const l of lines) if (l.startsWith("perf portrait") && (l.includes("liquify") || l.includes("skin maps"))) console.log(`  ${l}`);
  } finally {
    await closeApp(browser, host, temp);
  }
}

async function main() {
  if (PHOTOS.some((p) => !existsSync(join(samplesDir, p)))) {
    console.log(`portrait bench: skipped, sample files missing in ${samplesDir}`);
    return;
  }
  await run("cold");
  await run("warm");
}

runCheck("portrait-bench", main);
