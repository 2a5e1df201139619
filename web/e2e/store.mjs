// End to end: the page store, running in Chromium inside the headless host's page, edits a
// photo; after the 400 ms debounce the edit is in the photo's sidecar under ".halvane", and a
// later edit is written by flushSaves without waiting.
// Usage: node e2e/store.mjs [path/to/halvane]
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromiumPath, fail, isolatedHome, launchBrowser, pageBundle, program, startHost, stopHost, TINY_JPEG, sidecarOf } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));


async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-store-");
  const folder = join(temp, "photos");
  mkdirSync(folder);
  const photo = join(folder, "DSC_0001.jpg");
  writeFileSync(photo, TINY_JPEG);
  const bundle = (await pageBundle(join(here, "storeEntry.ts"), "hvStoreE2E")).js;
  const host = startHost(env);
  let browser;
  try {
    const { url, token } = await host.address;
    browser = await launchBrowser();
    const page = await browser.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(url);
    // The page's own store starts first (it opens the last folder it finds); a start that came
    // after this check's store had opened the folder would open the photo too and save over it.
    await page.waitForSelector("#main-root[data-started='1']", { timeout: 30000 });
    // Evaluated rather than added as a script element, which the page's policy refuses.
    await page.evaluate(bundle);

    const opened = await page.evaluate(
      async ({ token, folder }) => {
        const t = window.hvStoreE2E.makeStore(token);
        window.__store = t;
        await t.useStore.getState().openFolder(folder);
        const s = t.useStore.getState();
        s.update((a) => {
          a.exposure = 1.25;
        });
        return { current: s.current, images: s.images.map((i) => i.name) };
      },
      { token, folder },
    );
    if (opened.current !== photo) fail(`the store opened ${JSON.stringify(opened)}`);
    if (sidecarOf(photo)?.adjust?.exposure === 1.25) fail("the edit was written before the debounce");

    await page.waitForTimeout(1500);
    const first = sidecarOf(photo);
    if (first?.adjust?.exposure !== 1.25) fail(`after the debounce the sidecar holds ${JSON.stringify(first)}`);
    if (first.v !== 1 || first.meta?.rating !== 0) fail(`the sidecar is not a whole record: ${JSON.stringify(first)}`);

    const flushed = await page.evaluate(async () => {
      const t = window.__store;
      t.useStore.getState().update((a) => {
        a.contrast = 33;
      });
      await t.useStore.getState().setMeta({ rating: 4 });
      return t.flushSaves();
    });
    const second = sidecarOf(photo);
    if (flushed !== true || second?.adjust?.contrast !== 33 || second?.meta?.rating !== 4) {
      fail(`flushSaves left ${JSON.stringify({ flushed, second })}`);
    }
    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e store: ok (debounced edit and flushed edit are in the sidecar)");
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopHost(host);
    rmSync(temp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(`e2e store: FAILED: ${e.message}`);
  process.exit(1);
});
