// End to end: the computer's camera offered to a paired phone. Tether's stand-in gphoto2 plays
// a Nikon on USB in session Wedding; our phone simulator, paired on loopback, hears its name
// and settings from the page, sets the aperture (the camera is told) and a colour temperature
// past the choices (refused), shoots twice (numbered 1 and 2, both "ok", in Capture), watches
// the live view (the stand-in's JPEGs, numbered from 1) and hears that the camera is gone when
// the program quits.
// Usage: node e2e/relay.mjs [path/to/halvane]
import { existsSync, mkdirSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { chromiumPath, closeApp, fail, firstOpens, isolatedHome, newSession, openApp, program, runCheck, sleep, startHost, waitFor } from "./harness.mjs";
import { fakeGphoto, HEADING, nikonSettings } from "./gphoto.mjs";
import { messagesOf, pairedPhone } from "./phones.mjs";

const MODEL = "Nikon DSC Z 6_2";
const CANNOT_SET = "이 설정은 지금 바꿀 수 없어요";

// The stand-in's live view: distinct small JPEGs, one every 20 ms.
const FRAMES = Array.from({ length: 80 }, (_, i) => Buffer.concat([Buffer.from([0xff, 0xd8]), Buffer.from(`frame ${String(i).padStart(3, "0")}`), Buffer.from([0xff, 0xd9])]));
const sha = (b) => createHash("sha256").update(b).digest("hex");

runCheck("relay", async () => {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-relay-");
  const fake = fakeGphoto(env, join(temp, "gphoto2"));
  fake.put("auto-detect.out", `${HEADING}${MODEL}                usb:001,005     \n`);
  nikonSettings(fake, { colourTemperature: true });
  fake.put("wait-event-and-download.out", "Waiting for events from camera. Press Ctrl-C to abort.\n");
  fake.put("wait-event-and-download.hold", "120");
  fake.put("capture-movie.chunks", Buffer.concat(FRAMES.flatMap((f, i) => (i ? [Buffer.from("--split--\n"), f] : [f]))));
  fake.put("capture-movie.hold", "60");
  const host = startHost(env, ["--test-routes"]);
  let app;
  let phone;
  try {
    const addr = await host.address;
    const shoots = join(temp, "Shoots");
    mkdirSync(shoots);
    const capture = (await newSession(addr, shoots, "Wedding")).capture;
    const saved = (n) => `Saving file as ${join(capture, ".halvane", "tether-tmp", `Wedding_${n}.RW2`)}\n`;
    for (const [i, n] of [[1, "0001"], [2, "0002"]]) {
      fake.put(`capture-image-and-download.${i}.files`, `Wedding_${n}.RW2=shot ${n}\n`);
      fake.put(`capture-image-and-download.${i}.out`, saved(n));
    }
    app = await openApp(addr.url, {
      init: firstOpens(capture),
    });
    phone = await pairedPhone(addr, { dir: join(temp, "phone"), name: "Mina's phone" });
    const states = () => messagesOf(phone.seen, "macCamState").map((m) => m.state);
    const errs = () => messagesOf(phone.seen, "macCamErr").map((m) => m.msg);

    // The camera as the phone hears it, with its settings' labels.
    const offered = await waitFor("the camera offered", () => states().findLast((s) => s?.name === MODEL && s.settings?.kelvin), 30000);
    if (offered.status !== "usb" || offered.shutter !== "gphoto") fail(`the offered camera: ${JSON.stringify(offered)}`);
    const av = offered.settings.av;
    if (!isDeepStrictEqual(av, { cur: 1, allowed: [0, 1, 2], labels: ["4", "5.6", "8"] })) fail(`the aperture offered: ${JSON.stringify(av)}`);

    // A choice the phone may make reaches the camera; one past the choices is refused.
    phone.p.macCamCmd({ op: "set", key: "av", value: 2 });
    await waitFor("the aperture set on the camera", () => fake.runs().some((r) => r.op === "set-config-value" && r.argv.includes("f-number=f/8")), 20000);
    phone.p.macCamCmd({ op: "set", key: "kelvin", value: 3 });
    await waitFor("the refusal", () => errs().includes(CANNOT_SET), 15000);
    if (fake.runs().some((r) => r.op === "set-config-value" && r.argv.some((a) => String(a).startsWith("colortemperature=")))) fail("a colour temperature past the choices reached the camera");

    // Two shots without numbers: 1 and 2, each "ok", each in Capture under its name.
    for (const seq of [1, 2]) {
      phone.p.macCamCmd({ op: "shoot" });
      const shot = await waitFor(`shot ${seq}`, () => states().find((s) => s?.shot?.seq === seq && s.shot.state !== "sent")?.shot, 30000);
      if (shot.state !== "ok" || typeof shot.ms !== "number") fail(`shot ${seq}: ${JSON.stringify(shot)}`);
    }
    for (const n of ["0001", "0002"]) if (!existsSync(join(capture, `Wedding_${n}.RW2`))) fail(`Wedding_${n}.RW2 is not in Capture`);
    if (fake.runs().filter((r) => r.op === "capture-image-and-download").length !== 2) fail("the camera was not asked for two shots");

    // The live view: frames numbered from 1, each one of the stand-in's, in the order it sent them.
    phone.p.macCamCmd({ op: "live", on: true });
    const frames = () => phone.seen.list.filter((e) => e.ev === "chunk" && e.header?.t === "macCamFrame");
    await waitFor("three frames", () => frames().length >= 3, 30000).catch((e) => {
      console.log("frames, errors, live, camera runs:", frames().length, JSON.stringify(errs()), JSON.stringify(states().at(-1)?.live), JSON.stringify(fake.runs().map((r) => r.op)));
      throw e;
    });
    phone.p.macCamCmd({ op: "live", on: false });
    const got = frames().slice(0, 3);
    const index = got.map((f) => FRAMES.findIndex((b) => sha(b) === f.sha256));
    if (JSON.stringify(got.map((f) => f.header.seq)) !== "[1,2,3]") fail(`the frames were numbered ${JSON.stringify(got.map((f) => f.header.seq))}`);
    if (index.some((i) => i < 0) || !(index[0] < index[1] && index[1] < index[2])) fail(`the frames were not the camera's in order: ${JSON.stringify(index)}`);
    await waitFor("the live view ended", () => states().at(-1)?.live?.on === false, 15000);

    // Quitting: the page tells the phones there is no camera any more.
    const before = states().length;
    const r = await fetch(`http://127.0.0.1:${addr.port}/test/menu`, { method: "POST", headers: { "x-hv-token": addr.token, "content-type": "application/json" }, body: JSON.stringify({ id: "app.quit" }) });
    if (!r.ok) fail(`/test/menu: ${r.status} ${await r.text()}`);
    await waitFor("no camera after quitting", () => states().slice(before).includes(null), 15000);
    await Promise.race([new Promise((done) => (host.child.exitCode !== null ? done() : host.child.once("exit", done))), sleep(12000).then(() => fail("the program did not end"))]);
    if (app.errors.length) fail(`page errors: ${app.errors.join("; ")}`);
    console.log("e2e relay: ok (the camera offered with its settings; a set reached it, one past the choices refused; shots 1 and 2; live frames from 1; null on quitting)");
  } finally {
    phone?.p.close();
    await closeApp(app?.browser, host, temp);
  }
});
