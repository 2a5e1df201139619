// Our phone simulator as the end-to-end checks use it: connected to the host's phone-link
// service on loopback, every event it sees kept as text, and a paired phone made the way the
// page's prompt makes one (the code typed on the phone, then `link_pair` allowing it).
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { call, waitFor } from "./harness.mjs";
import { connectPhone, loadIdentity } from "../../hvlink/sim/phone.mjs";

/** The service's ready record once `link_status` names it (the status call also starts the service). */
export const linkReady = (addr) => waitFor("the service's ready record", async () => (await call(addr, "link_status")).me, 15000);

/**
 * A simulated phone named `name` with its own files in `dir` (made here), connected to the
 * service on `port`. `seen.code` is the pairing code once the computer asks for it, `seen.events`
 * every event as JSON text and `seen.list` as objects.
 */
export function simPhone({ port, dir, name }) {
  mkdirSync(dir, { recursive: true });
  const seen = { code: null, events: [], list: [] };
  const p = connectPhone({
    port,
    identity: loadIdentity(join(dir, "phone.key")),
    computersFile: join(dir, "computers.json"),
    name,
    onEvent: (ev) => {
      seen.events.push(JSON.stringify(ev));
      seen.list.push(ev);
      if (ev.ev === "pair") seen.code = ev.code;
    },
  });
  return { p, seen };
}

/** A phone paired with this computer and ready for requests. */
export async function pairedPhone(addr, { dir, name }) {
  const ready = await linkReady(addr);
  const phone = simPhone({ port: ready.port, dir, name });
  try {
    const code = await waitFor(`the pairing code for ${name}`, () => phone.seen.code, 15000);
    phone.p.typeCode(code);
    await waitFor("the phone's confirmation", async () => (await call(addr, "link_status")).pair?.phoneOk === true, 10000);
    await call(addr, "link_pair", { dev: phone.p.identity.dev, code, allow: true });
    await waitFor(`${name} ready`, () => phone.seen.list.some((e) => e.ev === "ready"), 15000);
  } catch (e) {
    phone.p.close();
    throw e;
  }
  return phone;
}

/** The messages the computer sent the phone of type `t`, oldest first. */
export const messagesOf = (seen, t) => seen.list.filter((e) => e.ev === "message" && e.msg?.t === t).map((e) => e.msg);
