// End to end: Lightroom XMP sidecars made here (not taken from Lightroom) are found for the
// open folder, and the import box puts their exposure and rating into the photos' own sidecars.
// Usage: node e2e/lightroom.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { closeApp, fail, isolatedHome, openApp, program, runCheck, sidecarOf, startHost, TINY_JPEG, waitFor } from "./harness.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;

const xmp = (exposure, rating) => `<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    crs:Version="15.0" crs:ProcessVersion="11.0" crs:Exposure2012="${exposure}" crs:Contrast2012="+12" xmp:Rating="${rating}"/>
 </rdf:RDF>
</x:xmpmeta>
`;

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-lightroom-");
  const folder = join(temp, "Trip");
  mkdirSync(folder);
  for (const n of ["a", "b", "c"]) writeFileSync(join(folder, `${n}.jpg`), TINY_JPEG);
  writeFileSync(join(folder, "a.xmp"), xmp("+0.50", 3));
  writeFileSync(join(folder, "b.xmp"), xmp("-1.25", 5));

  const host = startHost(env);
  let browser;
  try {
    const { url } = await host.address;
    const app = await openApp(url, { init: `localStorage.setItem("halvane.lastFolder", ${JSON.stringify(folder)})` });
    browser = app.browser;
    const { page, errors } = app;
    await page.waitForSelector("[data-testid=import-lightroom]", { timeout: 20000 });
    const head = await page.textContent("[data-testid=import-lightroom] .imp-box-h");
    if (!head.includes("2장")) fail(`the box reads ${head}`);
    if (await page.$("[data-testid=import-captureone]")) fail("a Capture One box shows for a folder without Capture One settings");
    if (shots) {
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, "import-boxes.png") });
    }
    await page.click("[data-testid=import-lightroom] button.primary");
    const want = { "a.jpg": [0.5, 3], "b.jpg": [-1.25, 5] };
    await waitFor(
      "the sidecars on disk",
      () =>
        Object.entries(want).every(([name, [exposure, rating]]) => {
          const doc = sidecarOf(join(folder, name));
          return doc?.adjust?.exposure === exposure && doc?.adjust?.contrast === 12 && doc?.meta?.rating === rating;
        }),
      20000,
    );
    const c = sidecarOf(join(folder, "c.jpg"));
    if (c && (c.adjust?.exposure ?? 0) !== 0) fail("the photo without an XMP was changed");
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e lightroom: ok");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("lightroom", main);
