// End to end: the capture tab on the headless host with the stand-in gphoto2 of the tether
// tests. In session Wedding (Wedding_0001/0002.CR3 in Capture) the naming panel previews the
// next name and hands gphoto2 the template; a camera plugged in starts tethering by itself, a
// shot lands in Capture and becomes current, three quick "셔터" clicks make three captures in
// order, and unplugging says so once. A Wi-Fi camera (the simulator) connects, shoots and
// finds nothing new on its card. A COOLPIX turns the chosen hot folder on, whose RAW and JPEG
// of one shot share a number in today's subfolder.
// Usage: node e2e/capture.mjs [path/to/halvane] [folder for the screenshots]
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { call, closeApp, fail, firstOpens, isolatedHome, newSession, openApp, program, root, runCheck, sleep, startHost, TINY_JPEG, waitFor } from "./harness.mjs";
import { fakeGphoto, HEADING, NO_CAMERA, nikonSettings } from "./gphoto.mjs";

const shots = process.argv[3] ? resolve(process.argv[3]) : null;

async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, name), fullPage: true });
}

/** The Wi-Fi camera simulator of the Wi-Fi remote's tests; resolves {cam, stop} once it listens. */
async function startSimulator(temp) {
  const file = join(temp, "lumix-scenario.json");
  writeFileSync(file, JSON.stringify({ card: ["P1000001"], pairing: ["ok,sim-camera,1"], frame_b64: TINY_JPEG.toString("base64") }));
  const child = spawn("python3", [join(root, "core", "lumix", "tests", "lumix_sim.py"), "--scenario", file], { stdio: ["pipe", "pipe", "inherit"] });
  const line = await new Promise((resolveLine, reject) => {
    createInterface({ input: child.stdout }).once("line", resolveLine);
    child.once("exit", (code) => reject(new Error(`the simulator ended with ${code}`)));
  });
  const stop = () => new Promise((done) => (child.exitCode !== null ? done() : (child.once("exit", done), child.stdin.end())));
  return { cam: JSON.parse(line).cam, stop };
}

const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent ?? ""));

async function main() {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  const { temp, env } = isolatedHome("hv-e2e-capture-");
  const fake = fakeGphoto(env, join(temp, "gphoto2"));
  // No camera at first.
  fake.put("auto-detect.out", HEADING);
  fake.put("auto-detect.err", NO_CAMERA);
  fake.put("auto-detect.rc", "1");
  const shoots = join(temp, "Shoots");
  mkdirSync(shoots);
  const host = startHost(env);
  let browser;
  try {
    const address = await host.address;
    const made = await newSession(address, shoots, "Wedding");
    const capture = made.capture;
    for (const n of ["Wedding_0001.CR3", "Wedding_0002.CR3"]) writeFileSync(join(capture, n), "raw");
    const app = await openApp(address.url, {
      init: firstOpens(capture),
    });
    browser = app.browser;
    const { page, errors } = app;
    await waitFor("the capture folder open", async () => (await page.evaluate(() => localStorage.getItem("halvane.lastFolder"))) === capture);
    await page.click(".tp-tab[data-tab=tether]");
    await page.waitForSelector(".tp-body[data-tab=tether]");

    // The next name follows the folder's numbers, and gphoto2 is told the same template.
    await waitFor("the naming preview", async () => ((await page.textContent(".cap-preview")) ?? "").includes("→ Wedding_0003.RW2"));
    if (!(await page.textContent(".cam-empty"))?.includes("사용 가능한 카메라 없음")) fail("the empty camera view is not shown");
    await shot(page, "capture-empty-ko.png");

    // A camera is plugged in: detected, tethering starts by itself in Capture.
    const saved = (n) => `Saving file as ${join(capture, ".halvane", "tether-tmp", `Wedding_${n}.RW2`)}\n`;
    fake.drop("auto-detect.err");
    fake.drop("auto-detect.rc");
    fake.put("auto-detect.out", HEADING + "Nikon DSC Z 6_2                usb:001,005     \n");
    nikonSettings(fake);
    fake.put("wait-event-and-download.1.files", "Wedding_0003.RW2=shot three\n");
    fake.put("wait-event-and-download.1.out", "Waiting for events from camera. Press Ctrl-C to abort.\n" + saved("0003"));
    fake.put("wait-event-and-download.out", "Waiting for events from camera. Press Ctrl-C to abort.\n");
    fake.put("wait-event-and-download.hold", "120");
    await waitFor("tethering", async () => ((await page.textContent(".cam-state")) ?? "").includes("테더링 중 · 셔터를 누르세요"), 20000);
    const listener = fake.runs().find((r) => r.op === "wait-event-and-download");
    if (!listener || !listener.argv.includes("Wedding_%04n.%C") && !listener.argv.some((a) => String(a).endsWith("/Wedding_%04n.%C")))
      fail(`gphoto2 was not given the capture template: ${JSON.stringify(listener?.argv)}`);

    // The camera's shot arrives in Capture, becomes current and is counted.
    const third = join(capture, "Wedding_0003.RW2");
    await waitFor("the shot in Capture", () => existsSync(third), 15000);
    await page.waitForSelector(`[data-testid=browser] .thumb.cur[data-path="${third}"]`, { timeout: 30000 });
    await waitFor("the count", async () => (await texts(page, ".cam-rows td")).includes("1장"), 10000);
    await shot(page, "capture-tethering-ko.png");

    // Three quick clicks on the shutter: three captures, one after another.
    for (let i = 1; i <= 3; i++) {
      const n = String(3 + i).padStart(4, "0");
      fake.put(`capture-image-and-download.${i}.files`, `Wedding_${n}.RW2=shot ${n}\n`);
      fake.put(`capture-image-and-download.${i}.out`, saved(n));
    }
    await page.waitForSelector(".remote-block .shutter:not([disabled])", { timeout: 20000 });
    const flashes = new Set();
    const watch = setInterval(() => void page.textContent(".shot-flash").then((t) => t && flashes.add(t)).catch(() => {}), 50);
    for (let i = 0; i < 3; i++) await page.click(".remote-block .shutter");
    await waitFor("three captures", () => ["0004", "0005", "0006"].every((n) => existsSync(join(capture, `Wedding_${n}.RW2`))), 20000);
    await sleep(700);
    clearInterval(watch);
    const caps = fake.runs().filter((r) => r.op === "capture-image-and-download");
    if (caps.length !== 3) fail(`${caps.length} captures ran`);
    if (![...flashes].some((f) => f.includes("0006"))) fail(`the flashes were ${JSON.stringify([...flashes])}`);

    // "목록 비교" while tethering: the session starts again, now comparing the camera's list.
    await waitFor("the session again after the shots", async () => (await call(address, "tether_status")).running === true, 20000);
    await page.selectOption(".tether-pref", "poll");
    await waitFor("list compare", async () => ((await page.textContent(".tether-receive")) ?? "") === "대기 중 · 목록 비교", 20000).catch(async (e) => {
      await shot(page, "capture-poll-failed.png");
      console.log(JSON.stringify(await call(address, "tether_status")));
      throw e;
    });

    // A reload while the session runs: the page learns the camera again.
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']");
    await page.click(".tp-tab[data-tab=tether]");
    await waitFor("the camera after a reload", async () => ((await page.textContent(".cam-status")) ?? "").includes("Nikon DSC Z 6_2"), 20000);
    if (!((await page.textContent(".cam-state")) ?? "").includes("테더링 중")) fail("the reloaded page does not say the camera is tethering");
    await sleep(4000); // the reloaded page's first checks end before the camera goes

    // Unplugged: the session ends and the camera is gone; one toast says so.
    fake.put("auto-detect.out", HEADING);
    fake.put("auto-detect.err", NO_CAMERA);
    fake.put("auto-detect.rc", "1");
    await call(address, "tether_stop");
    await waitFor("the toast", async () => (await texts(page, ".toast")).some((t) => t.includes("Nikon DSC Z 6_2 연결이 끊겼어요")), 20000).catch(async (e) => {
      console.log(readFileSync(join(temp, "state", "halvane", "halvane.log"), "utf8").split("\n").filter((l) => /tether|page/.test(l)).slice(-12).join("\n"));
      throw e;
    });
    await sleep(4000);
    const gone = (await texts(page, ".toast")).filter((t) => t.includes("연결이 끊겼어요"));
    if (gone.length !== 1) fail(`the unplug toasts: ${JSON.stringify(gone)}`);

    // A Wi-Fi camera (the simulator on 127.0.0.1): connected with its battery, a shot renamed
    // after the template and made current, nothing new on the card.
    const sim = await startSimulator(temp);
    try {
      await page.fill(".wifi-host", `127.0.0.1:${sim.cam}`);
      await page.click("[data-testid=wifi-connect]");
      await page.waitForSelector(".wifi-connected", { timeout: 60000 });
      await waitFor("the battery", async () => (await texts(page, ".tp-body .sec-label")).includes("배터리 3/3"), 15000);
      await page.click("[data-testid=wifi-shoot]");
      const wifiShot = join(capture, "Wedding_0007.RW2");
      await waitFor("the Wi-Fi shot", async () => ((await page.textContent(".wifi-msg")) ?? "").includes("Wedding_0007.RW2 받음"), 60000).catch(async (e) => {
        console.log(await texts(page, ".wifi-msg, .sec-err"));
        throw e;
      });
      if (!existsSync(wifiShot)) fail("the Wi-Fi shot is not in Capture under its capture name");
      await page.waitForSelector(`[data-testid=browser] .thumb.cur[data-path="${wifiShot}"]`, { timeout: 30000 });
      await shot(page, "capture-wifi-ko.png");
      await page.click("[data-testid=wifi-sync]");
      await waitFor("nothing new", async () => ((await page.textContent(".wifi-msg")) ?? "") === "새 사진이 없어요", 60000);
      await page.click("[data-testid=wifi-disconnect]");
      await page.waitForSelector("[data-testid=wifi-connect]");
    } finally {
      await sim.stop();
    }

    // A camera that cannot tether, plugged in with a hot folder chosen but off: the hot folder
    // switches on, and a RAW and a JPEG of one shot come into today's subfolder under one number.
    const hotDir = join(temp, "Hot");
    mkdirSync(hotDir);
    await page.evaluate((src) => {
      localStorage.setItem("halvane.hot", JSON.stringify({ src, copy: false, on: false }));
      localStorage.setItem("halvane.capSub", "{date}_x");
    }, hotDir);
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']");
    await page.click(".tp-tab[data-tab=tether]");
    fake.drop("auto-detect.err");
    fake.drop("auto-detect.rc");
    fake.put("auto-detect.out", HEADING + "Nikon DSC COOLPIX P1000        usb:001,006     \n");
    await waitFor("the hot folder state", async () => ((await page.textContent(".cam-state")) ?? "").includes("연결촬영 미지원 기종 · 핫 폴더로 받는 중"), 20000);
    const d = new Date();
    const today = `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, "0")}${String(d.getDate()).padStart(2, "0")}`;
    writeFileSync(join(hotDir, "DSCN0001.NRW"), "raw");
    writeFileSync(join(hotDir, "DSCN0001.JPG"), TINY_JPEG);
    const sub = join(capture, `${today}_x`);
    await waitFor("the pair in today's subfolder", () => existsSync(join(sub, "Wedding_0001.NRW")) && existsSync(join(sub, "Wedding_0001.JPG")), 20000).catch((e) => {
      console.log(existsSync(sub) ? readdirSync(sub) : "no subfolder", readdirSync(hotDir));
      throw e;
    });
    await page.waitForSelector(`[data-testid=browser] .thumb.cur[data-path="${join(sub, "Wedding_0001.JPG")}"]`, { timeout: 20000 });
    await shot(page, "capture-hot-ko.png");
    fake.put("auto-detect.out", HEADING);
    fake.put("auto-detect.err", NO_CAMERA);
    fake.put("auto-detect.rc", "1");
    await page.evaluate(() => localStorage.setItem("halvane.capSub", ""));

    // The tab in English.
    await page.evaluate(() => localStorage.setItem("halvane.lang", "en"));
    await page.reload();
    await page.waitForSelector("#main-root[data-started='1']");
    await page.click(".tp-tab[data-tab=tether]");
    await page.waitForSelector(".tp-body[data-tab=tether]");
    await sleep(1500);
    await shot(page, "capture-tethering-en.png");

    if (errors.length) fail(`page errors: ${errors.join("; ")}`);
    console.log("e2e capture: ok");
  } finally {
    await closeApp(browser, host, temp);
  }
}

runCheck("capture", main);
