// End to end: the phone link in the header and the pairing consent. The page's status poll
// starts hvlink (loopback only, the login item kept by the stand-in systemctl); the header says
// there is no phone. Our phone simulator asks to pair: the page's prompt shows its name and
// code; allowed there (after the code is typed on the phone) the header names the phone and
// peers.json holds it. A second phone refused there is told so and is not stored; a third,
// unanswered, sees its window end and the prompt goes away by itself.
// Usage: node e2e/link.mjs [path/to/halvane]
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { chromiumPath, closeApp, fail, firstOpens, isolatedHome, newSession, openApp, program, runCheck, startHost, TINY_JPEG, waitFor } from "./harness.mjs";
import { linkReady, simPhone } from "./phones.mjs";

const PAIRING_MS = 12000;

/** Every peers.json under the check's home, as text (none yet: ""). */
function peersText(dir) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(d, e.name));
      else if (e.name === "peers.json") out.push(readFileSync(join(d, e.name), "utf8"));
    }
  };
  walk(dir);
  return out.join("\n");
}

runCheck("link", async () => {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-link-");
  env.HALVANE_LINK_TIMEOUTS = `pairing=${PAIRING_MS}`;
  const host = startHost(env);
  let app;
  const phones = [];
  const shots = process.env.HV_E2E_SHOTS;
  try {
    const addr = await host.address;
    const shoots = join(temp, "Shoots");
    mkdirSync(shoots);
    const made = await newSession(addr, shoots, "Wedding");
    app = await openApp(addr.url, {
      init: firstOpens(made.capture),
    });
    const page = app.page;
    const header = page.locator(".phone-status");
    const prompt = page.locator("[data-testid=pair-prompt]");
    await waitFor("the header's phone text", async () => (await header.textContent().catch(() => "")) === "📱 폰 없음", 20000);
    if (shots) await page.screenshot({ path: join(shots, "link-none.png") });

    const ready = await linkReady(addr);
    const phone = (name, file) => {
      const made = simPhone({ port: ready.port, dir: join(temp, file), name });
      phones.push(made.p);
      return made;
    };
    const promptFor = async (what, seen, name) =>
      waitFor(`the prompt for ${what}`, async () => {
        const t = seen.code ? await prompt.textContent({ timeout: 500 }).catch(() => "") : "";
        return t.includes(`📱 ${name}이(가) 이 컴퓨터에 연결하려고 해요`) && t.includes(`${seen.code.slice(0, 3)} ${seen.code.slice(3)}`) ? t : null;
      }, 15000);

    // Allowed: the code typed on the phone, then "허용" here.
    const a = phone("Mina's phone", "a");
    await promptFor("the first phone", a.seen, "Mina's phone");
    if (shots) await page.screenshot({ path: join(shots, "link-prompt.png") });
    a.p.typeCode(a.seen.code);
    await waitFor("the phone's confirmation", async () => ((await prompt.textContent().catch(() => "")) ?? "").includes("폰에서 번호를 확인했어요"), 10000);
    await prompt.getByRole("button", { name: "허용" }).click();
    await waitFor("the phone's name in the header", async () => (await header.textContent()) === "📱 Mina's phone 연결됨", 20000);
    await waitFor("the prompt to close", async () => (await prompt.count()) === 0, 5000);
    await waitFor("peers.json with the phone", async () => (peersText(temp).includes("Mina's phone") ? peersText(temp) : null), 5000);
    if (shots) await page.screenshot({ path: join(shots, "link-header.png") });

    // The phone offers its camera: with no USB camera, Camera Settings drives it.
    a.p.camState({ name: "X-T5", shutter: true, count: 0, shot: {}, settings: { av: { cur: 48, allowed: [40, 48, 56] }, tv: { cur: 104, allowed: [96, 104, 112] }, iso: { cur: 72, allowed: [72, 80] }, wb: { cur: 9, allowed: [0, 9] }, kelvin: { cur: 5500, allowed: [] } } });
    await page.click(".tp-tab[data-tab=tether]");
    const rows = page.locator(".phone-remote .remote-text");
    await waitFor("the phone camera's rows", async () => JSON.stringify(await rows.allTextContents()) === JSON.stringify(["5.6", "1/60", "100", "5500"]), 15000);
    await page.click('.phone-remote .remote-row[data-key=av] [aria-label="조리개 올리기"]');
    await page.click(".phone-remote button.shutter");
    const sent = (what) => a.seen.events.some((e) => e.includes(what));
    await waitFor("the phone's set and shoot", async () => sent('"op":"set"') && sent('"key":"av"') && sent('"op":"shoot"'), 10000);
    // The phone's live view: asked for on open, its frames shown with their rate.
    await page.click(".phone-remote .live-tile.closed");
    await waitFor("the phone's live wish", async () => sent('"op":"live"') && sent('"on":true'), 10000);
    const feeder = setInterval(() => a.p.camFrame({ seq: Date.now() % 1e6, ms: 5, at: Date.now(), data: TINY_JPEG }), 100);
    try {
      await waitFor("a frame and its rate", async () => (await page.locator(".phone-remote .live-tile.open img").count()) === 1 && /\d+ fps/.test((await page.locator(".phone-remote .live-fps").textContent({ timeout: 500 }).catch(() => "")) ?? ""), 10000);
    } finally {
      clearInterval(feeder);
    }
    if (shots) await page.screenshot({ path: join(shots, "link-phone-camera.png") });

    // Refused: "거부" has the focus, so Escape refuses too.
    const b = phone("Stranger", "b");
    await promptFor("the second phone", b.seen, "Stranger");
    await page.keyboard.press("Escape");
    await waitFor("the refusal at the phone", async () => b.seen.events.some((e) => e.includes("pairing refused on this computer")), 10000);
    if ((await prompt.count()) !== 0) fail("the prompt stayed open after Escape");
    if (peersText(temp).includes("Stranger")) fail("peers.json holds a refused phone");

    // Unanswered: the window ends, the prompt goes, the phone is turned away.
    const c = phone("Nobody", "c");
    await promptFor("the third phone", c.seen, "Nobody");
    if (shots) {
      // The same prompt in English: a reload asks again and the open window shows again.
      await page.evaluate(() => localStorage.setItem("halvane.lang", "en"));
      await page.reload();
      await page.waitForSelector("#main-root[data-started='1']");
      await prompt.waitFor({ timeout: 8000 });
      await page.screenshot({ path: join(shots, "link-prompt-en.png") });
    }
    await waitFor("the prompt to end with the window", async () => (await prompt.count()) === 0, PAIRING_MS + 5000);
    await waitFor("the third phone to be turned away", async () => c.seen.events.some((e) => e.includes('"ev":"end"')), 10000);
    if (peersText(temp).includes("Nobody")) fail("peers.json holds an unanswered phone");
    if (shots) {
      await page.click(".tp-tab[data-tab=tether]");
      await page.locator(".phone-remote").waitFor({ timeout: 5000 });
      await page.screenshot({ path: join(shots, "link-phone-camera-en.png") });
    }
    if (app.errors.length) fail(`page errors: ${app.errors.join("; ")}`);
    console.log("e2e link: ok (no phone; prompt allowed, refused and left to expire; the paired phone's name in the header)");
  } finally {
    for (const p of phones) p.close();
    await closeApp(app?.browser, host, temp);
  }
});
