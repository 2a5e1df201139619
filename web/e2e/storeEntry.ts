// The store as the end-to-end check runs it inside the headless host's page: the real store
// and command client, carried over the host's development transport with the launch token.

import { createApi, type Transport } from "../src/core/api";
import { createHalvaneStore } from "../src/store/index";

export function makeStore(token: string) {
  const call: Transport = async (cmd, args = {}, body) => {
    const url = new URL(`/api/${encodeURIComponent(cmd)}`, location.origin);
    const headers: Record<string, string> = { "x-hv-token": token };
    let init: RequestInit;
    if (body) {
      url.searchParams.set("args", JSON.stringify(args ?? {}));
      init = { method: "POST", headers: { ...headers, "content-type": "application/octet-stream" }, body: body as BodyInit };
    } else {
      init = { method: "POST", headers: { ...headers, "content-type": "application/json" }, body: JSON.stringify(args ?? {}) };
    }
    const res = await fetch(url, init);
    if (!res.ok) throw new Error(await res.text());
    return new Uint8Array(await res.arrayBuffer());
  };
  const { api } = createApi({ call, inShell: true });
  return createHalvaneStore({ api });
}
