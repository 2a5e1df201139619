// End to end: the phone link in the header. The page's status poll starts hvlink (loopback
// only, the login item kept by the stand-in systemctl); the header says there is no phone,
// and once our phone simulator pairs (the code typed, Allow given through link_pair) it
// names the phone.
// Usage: node e2e/link.mjs [path/to/halvane]
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { call, chromiumPath, closeApp, fail, isolatedHome, openApp, program, runCheck, startHost, waitFor } from "./harness.mjs";
import { connectPhone, loadIdentity } from "../../hvlink/sim/phone.mjs";

runCheck("link", async () => {
  if (!existsSync(program)) fail(`no program at ${program}; build first`);
  if (!existsSync(chromiumPath)) fail(`no Chromium at ${chromiumPath}`);
  const { temp, env } = isolatedHome("hv-e2e-link-");
  const host = startHost(env);
  let app;
  let phone;
  try {
    const addr = await host.address;
    app = await openApp(addr.url);
    const header = app.page.locator(".phone-status");
    await waitFor("the header's phone text", async () => (await header.textContent().catch(() => "")) === "📱 폰 없음", 20000);
    if (process.env.HV_E2E_SHOTS) await app.page.screenshot({ path: join(process.env.HV_E2E_SHOTS, "link-none.png") });

    const ready = await waitFor("the service's ready record", async () => (await call(addr, "link_status")).me, 15000);
    const dir = join(temp, "phone");
    mkdirSync(dir);
    let shown;
    phone = connectPhone({
      port: ready.port,
      identity: loadIdentity(join(dir, "phone.key")),
      computersFile: join(dir, "computers.json"),
      name: "Mina's phone",
      onEvent: (ev) => {
        if (ev.ev === "pair") shown = ev.code;
      },
    });
    const code = await waitFor("a pairing code", async () => {
      const s = await call(addr, "link_status");
      return shown && s.pair && s.pair.code === shown ? s.pair : null;
    });
    phone.typeCode(shown);
    await call(addr, "link_pair", { dev: code.peer.dev, code: code.code, allow: true });
    // The header polls every 4 s.
    await waitFor("the phone's name in the header", async () => (await header.textContent()) === "📱 Mina's phone 연결됨", 20000);
    if (process.env.HV_E2E_SHOTS) await app.page.screenshot({ path: join(process.env.HV_E2E_SHOTS, "link-header.png") });
    if (app.errors.length) fail(`page errors: ${app.errors.join("; ")}`);
    console.log("e2e link: ok (no phone, then the paired phone's name in the header)");
  } finally {
    phone?.close();
    await closeApp(app?.browser, host, temp);
  }
});
