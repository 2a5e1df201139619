// End to end: photos and edits from a phone. Two sessions, Portraits (its Capture open in the
// page) and Wedding; our phone simulator is paired on loopback. Three photos sent into the open
// folder appear in the browser without a note; three sent into Wedding's Capture bring the note
// "폰에서 3장 · Wedding", whose click opens that folder with the first of them current. A
// rating the page saved, changed by the phone in the sidecar, reloads that photo's record.
// Usage: node e2e/arrivals.mjs [path/to/halvane]
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { call, chromiumPath, closeApp, fail, firstOpens, isolatedHome, newSession, openApp, program, runCheck, sidecarOf, sleep, startHost, TINY_JPEG, waitFor } from "./harness.mjs";
import { pairedPhone } from "./phones.mjs";

runCheck("arrivals", async () => {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-arrivals-");
  const host = startHost(env);
  let app;
  let phone;
  try {
    const addr = await host.address;
    const shoots = join(temp, "Shoots");
    mkdirSync(shoots);
    const open = (await newSession(addr, shoots, "Portraits")).capture;
    const other = (await newSession(addr, shoots, "Wedding")).capture;
    app = await openApp(addr.url, {
      init: firstOpens(open),
    });
    const { page } = app;
    const note = page.locator("body > .phone-note");
    const cell = (path) => page.locator(`[data-testid=browser] [data-path="${path}"]`);
    // Every note the page shows, even one replaced at once by the next.
    await page.evaluate(() => {
      window.hvNotes = [];
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n instanceof HTMLElement && n.classList.contains("phone-note")) window.hvNotes.push(n.textContent);
      }).observe(document.body, { childList: true });
    });
    phone = await pairedPhone(addr, { dir: join(temp, "phone"), name: "Mina's phone" });
    const send = async (dir, names) => {
      // All at once, as the phone's app sends a selection.
      const done = await Promise.all(names.map((name) => phone.p.upload({ dir, name, data: TINY_JPEG })));
      const bad = done.filter((d) => d.t !== "stored");
      if (bad.length) fail(`uploads not stored: ${JSON.stringify(bad)}`);
    };

    const here = ["IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"];
    await send(open, here);
    for (const n of here) await cell(join(open, n)).waitFor({ timeout: 20000 });
    await sleep(1500);
    const early = await page.evaluate(() => window.hvNotes);
    if (early.length) fail(`photos into the open folder brought notes: ${JSON.stringify(early)}`);

    const there = ["IMG_0101.JPG", "IMG_0102.JPG", "IMG_0103.JPG"];
    await send(other, there);
    // The long poll may hear the three in parts; the note shown counts them all.
    await waitFor("the note for three", async () => (await note.textContent({ timeout: 500 }).catch(() => "")) === "폰에서 3장 · Wedding", 15000).catch(async (e) => {
      console.log(`notes: ${JSON.stringify(await page.evaluate(() => window.hvNotes))}`);
      throw e;
    });
    if ((await note.count()) !== 1) fail("more than one note shows");
    await note.click();
    if ((await note.count()) !== 0) fail("the note stayed after its click");
    // The list is newest first: the note is for the last photo stored.
    const first = (await call(addr, "link_wait", { after: 0 })).incoming[0].path;
    if (!there.some((n) => first === join(other, n))) fail(`the newest arrival is ${first}`);
    await page.waitForSelector(`[data-testid=browser] .thumb.cur[data-path="${first}"]`, { timeout: 20000 });
    for (const n of there) await cell(join(other, n)).waitFor({ timeout: 20000 });

    // The page rates the photo; the phone then changes the rating in its sidecar.
    await page.keyboard.press("3");
    const onDisk = await waitFor("the page's rating on disk", () => (sidecarOf(first)?.meta?.rating === 3 ? sidecarOf(first) : null), 10000);
    const dots = () => cell(first).locator(".dot.on").count();
    await waitFor("three dots", async () => (await dots()) === 3, 10000);
    const name = `${first.slice(other.length + 1)}.json`;
    const mtime = Date.now() + 2000;
    const edited = { ...onDisk, meta: { ...onDisk.meta, rating: 5 } };
    const put = await phone.p.request("scPut", { dir: other, name, data: Buffer.from(JSON.stringify(edited)).toString("base64"), mtime });
    if (!put.ok || put.result?.kept !== true) fail(`the phone's edit was not kept: ${JSON.stringify(put)}`);
    if (JSON.parse(readFileSync(join(other, ".halvane", name), "utf8")).meta.rating !== 5) fail("the phone's edit is not on disk");
    await waitFor("the phone's rating on screen", async () => (await dots()) === 5, 15000);
    if (app.errors.length) fail(`page errors: ${app.errors.join("; ")}`);
    console.log("e2e arrivals: ok (photos into the open folder listed without a note; three into another session noted, opened and current; a phone's edit reloaded)");
  } finally {
    phone?.p.close();
    await closeApp(app?.browser, host, temp);
  }
});
