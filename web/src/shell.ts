// The only module that knows which host the page runs in: the desktop window, the
// headless server, or neither (an ordinary browser against a development server).

export type HostKind = "desktop" | "headless" | "none";

/** Which host carries the page's commands. */
export function hostKind(): HostKind {
  return "none";
}

/** True when a shell bridge (desktop or headless) carries the page's commands. */
export const inShell: boolean = hostKind() !== "none";

/** Base address of the development server used outside the shell. */
export const DEV_SERVER: string = (import.meta.env?.VITE_HV_DEV_SERVER as string | undefined) ?? "http://127.0.0.1:5174";

/**
 * One router command: in the shell `hv` (no body) or `hv_bin` (with a body);
 * outside it, POST /api/<cmd> on the development server. Resolves to the reply bytes;
 * rejects with an Error whose message is the command's error text.
 */
export async function call(cmd: string, args: unknown = {}, body?: Uint8Array): Promise<ArrayBuffer> {
  const url = new URL(`/api/${encodeURIComponent(cmd)}`, DEV_SERVER);
  let init: RequestInit;
  if (body) {
    url.searchParams.set("args", JSON.stringify(args ?? {}));
    init = { method: "POST", headers: { "content-type": "application/octet-stream" }, body: body as BodyInit };
  } else {
    init = { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(args ?? {}) };
  }
  const res = await fetch(url, init);
  if (!res.ok) throw new Error(await res.text());
  return res.arrayBuffer();
}

/** A shell command other than the two router carriers (close_ack, opened_paths, ...). */
export async function invoke(_name: string, _payload: unknown = {}): Promise<unknown> {
  throw new Error("no shell");
}

/** Subscribes to a shell event ("hv-close", "hv-opened", "halvane-viewer", menu clicks...). */
export function listen(_event: string, _handler: (payload: unknown) => void): () => void {
  return () => {};
}
