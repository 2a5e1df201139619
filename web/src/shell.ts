// The only module that knows which host the page runs in: the desktop window, the
// headless server, or neither (an ordinary browser against a development server).

export type HostKind = "desktop" | "headless" | "none";

/** What the desktop host injects before the page runs; `dispatch` is ours. */
export interface ShellGlobal {
  kind?: string;
  /** `frame`: the number of an event's bytes the host holds for the page to fetch. */
  dispatch?: (event: string, payload: unknown, frame?: unknown) => void;
}

declare global {
  interface Window {
    __hvShell?: ShellGlobal;
  }
}

const hasWindow = typeof window !== "undefined";

/** The headless host's launch token from the address fragment ("#t=..."), or null. */
export function tokenFromHash(hash: string): string | null {
  const t = new URLSearchParams(hash.replace(/^#/, "")).get("t");
  return t ? t : null;
}

// Read once: the page may later use its fragment for its own purposes.
const headlessToken: string | null = hasWindow ? tokenFromHash(window.location.hash) : null;

/** Which host carries the page's commands. */
export function hostKind(): HostKind {
  if (hasWindow && window.__hvShell?.kind === "desktop") return "desktop";
  if (headlessToken !== null) return "headless";
  return "none";
}

/**
 * Where the native viewer engine answers: the desktop's `hvengine` scheme, or the headless host's
 * token-guarded `/engine/` routes. Null outside the shell and in the viewer window (the engine
 * draws beneath window "main" only).
 */
export function engineEndpoint(): { base: string; headers: Record<string, string> } | null {
  if (!hasWindow || new URLSearchParams(window.location.search).has("viewer")) return null;
  switch (hostKind()) {
    case "desktop":
      return { base: "hvengine://localhost", headers: {} };
    case "headless":
      return { base: `${window.location.origin}/engine`, headers: { "x-hv-token": headlessToken ?? "" } };
    default:
      return null;
  }
}

/** True when a shell bridge (desktop or headless) carries the page's commands. */
export const inShell: boolean = hostKind() !== "none";

/** Base address of the development server used outside the shell. */
export const DEV_SERVER: string = (import.meta.env?.VITE_HV_DEV_SERVER as string | undefined) ?? "http://127.0.0.1:5174";

// ---- events

/** A listener of a host event; `frame` holds the bytes of an event that carries them (live view). */
export type EventHandler = (payload: unknown, frame?: Uint8Array) => void;
const handlers = new Map<string, Set<EventHandler>>();

/** Hands one host event to its listeners; a listener that throws does not stop the others. */
export function dispatchEvent(event: string, payload: unknown, frame?: Uint8Array): void {
  for (const h of [...(handlers.get(event) ?? [])]) {
    try {
      h(payload, frame);
    } catch (e) {
      queueMicrotask(() => {
        throw e;
      });
    }
  }
}

/**
 * The desktop host's side of an event: the event itself, or for one with bytes the number of the
 * bytes it holds, which the page fetches before its listeners hear the event. The host keeps only
 * the newest bytes of each event, so a page that falls behind a stream skips the frames it missed.
 */
export function desktopDispatch(
  event: string,
  payload: unknown,
  frame?: unknown,
  fetchFrame: (id: number) => Promise<Uint8Array> = (id) => desktopFetch("event_frame", { body: JSON.stringify({ id }) }),
): void {
  if (typeof frame !== "number") return dispatchEvent(event, payload);
  fetchFrame(frame).then(
    (bytes) => dispatchEvent(event, payload, bytes),
    () => undefined,
  );
}

if (hasWindow) {
  // The desktop host calls window.__hvShell.dispatch(name, payload[, frame]); keep what it injected.
  const g: ShellGlobal = window.__hvShell ?? {};
  g.dispatch = (event, payload, frame) => desktopDispatch(event, payload, frame);
  window.__hvShell = g;
}

/** Subscribes to a shell event ("hv-close", "hv-opened", "halvane-viewer", menu clicks...). */
export function listen(event: string, handler: EventHandler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
    if (set.size === 0) handlers.delete(event);
  };
}

// ---- the headless bridge: one WebSocket per window

/** Header of one call on the bridge. */
export interface BridgeRequest {
  id: number;
  name: string;
  payload: unknown;
  headers?: Record<string, string>;
}

/** One reply on the bridge, matched to its call by id. */
export interface BridgeReply {
  id: number;
  ok: boolean;
  error?: string;
  /** The reply bytes: a view into the message, never a copy of it (a frame can be 144 MB). */
  body: Uint8Array;
}

const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

/** u32 little-endian n, n bytes of JSON header, then the body. */
export function encodeRequest(head: BridgeRequest, body?: Uint8Array): ArrayBuffer {
  const json = utf8.encode(JSON.stringify(head));
  const out = new Uint8Array(4 + json.length + (body?.length ?? 0));
  new DataView(out.buffer).setUint32(0, json.length, true);
  out.set(json, 4);
  if (body) out.set(body, 4 + json.length);
  return out.buffer;
}

/** The reply frame's header and the reply bytes after it. */
export function decodeReply(frame: ArrayBuffer): BridgeReply {
  if (frame.byteLength < 4) throw new Error("bridge reply shorter than its length field");
  const n = new DataView(frame).getUint32(0, true);
  if (n > frame.byteLength - 4) throw new Error("bridge reply header runs past the frame");
  const head = JSON.parse(fromUtf8.decode(new Uint8Array(frame, 4, n))) as { id: number; ok: boolean; error?: string };
  return { id: head.id, ok: head.ok, error: head.error, body: new Uint8Array(frame, 4 + n) };
}

/** The part of a WebSocket the bridge uses, so tests can hand in a fake. */
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  send(data: ArrayBuffer): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}

const OPEN = 1;

interface Pending {
  resolve: (body: Uint8Array) => void;
  reject: (e: Error) => void;
}

/**
 * Calls over one socket: connects once, queues calls until it is open, matches replies
 * by id in whatever order they come, reconnects with a growing pause after a loss.
 */
export class Bridge {
  private socket: SocketLike | null = null;
  private nextId = 1;
  private queue: { id: number; frame: ArrayBuffer }[] = [];
  private inFlight = new Map<number, Pending>();
  private waiting = new Map<number, Pending>();
  private backoff = 0;
  private closed = false;
  /** An event whose bytes come as the next binary message. */
  private framed: { event: string; payload: unknown; size: number } | null = null;

  constructor(
    private readonly url: string,
    private readonly makeSocket: (url: string) => SocketLike,
    private readonly onEvent: (event: string, payload: unknown, frame?: Uint8Array) => void = dispatchEvent,
    private readonly schedule: (fn: () => void, ms: number) => unknown = (fn, ms) => setTimeout(fn, ms),
  ) {}

  request(name: string, payload: unknown, headers?: Record<string, string>, body?: Uint8Array): Promise<Uint8Array> {
    const id = this.nextId++;
    const frame = encodeRequest(headers ? { id, name, payload, headers } : { id, name, payload }, body);
    return new Promise<Uint8Array>((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.queue.push({ id, frame });
      this.connect();
      this.flush();
    });
  }

  /** Stops for good: pending calls fail, no reconnect. */
  close(): void {
    this.closed = true;
    this.socket?.close();
    this.failAll(new Error("bridge closed"));
  }

  private connect(): void {
    if (this.socket || this.closed) return;
    const s = this.makeSocket(this.url);
    this.socket = s;
    s.binaryType = "arraybuffer";
    s.onopen = () => {
      this.backoff = 0;
      this.flush();
    };
    s.onmessage = (ev) => this.receive(ev.data);
    s.onerror = () => {};
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      this.framed = null;
      // Calls already sent died with the socket; the host may or may not have run them,
      // so they fail rather than run twice. Queued ones go out on the next socket.
      const lost = this.inFlight;
      this.inFlight = new Map();
      for (const p of lost.values()) p.reject(new Error("connection to the host was lost"));
      if (this.closed) return;
      this.backoff = Math.min(this.backoff ? this.backoff * 2 : 250, 5000);
      this.schedule(() => this.connect(), this.backoff);
    };
  }

  private flush(): void {
    const s = this.socket;
    if (!s || s.readyState !== OPEN) return;
    while (this.queue.length) {
      const { id, frame } = this.queue.shift()!;
      const p = this.waiting.get(id);
      if (p) {
        this.waiting.delete(id);
        this.inFlight.set(id, p);
      }
      s.send(frame);
    }
  }

  private receive(data: unknown): void {
    if (typeof data === "string") {
      let ev: { event?: unknown; payload?: unknown; frame?: unknown };
      try {
        ev = JSON.parse(data) as typeof ev;
      } catch {
        return;
      }
      if (typeof ev.event !== "string") return;
      // An event with bytes: its frame is the very next message, the bytes alone.
      if (typeof ev.frame === "number") this.framed = { event: ev.event, payload: ev.payload ?? null, size: ev.frame };
      else this.onEvent(ev.event, ev.payload ?? null);
      return;
    }
    if (!(data instanceof ArrayBuffer)) return;
    const framed = this.framed;
    this.framed = null;
    if (framed && data.byteLength === framed.size) {
      this.onEvent(framed.event, framed.payload, new Uint8Array(data));
      return;
    }
    const reply = decodeReply(data);
    const p = this.inFlight.get(reply.id);
    if (!p) return;
    this.inFlight.delete(reply.id);
    if (reply.ok) p.resolve(reply.body);
    else p.reject(new Error(reply.error ?? ""));
  }

  private failAll(e: Error): void {
    for (const p of [...this.inFlight.values(), ...this.waiting.values()]) p.reject(e);
    this.inFlight.clear();
    this.waiting.clear();
    this.queue = [];
  }
}

let bridge: Bridge | null = null;

function headlessBridge(): Bridge {
  if (!bridge) {
    const win = new URLSearchParams(window.location.search).has("viewer") ? "viewer" : "main";
    const scheme = window.location.protocol === "https:" ? "wss" : "ws";
    const url = `${scheme}://${window.location.host}/ws?t=${encodeURIComponent(headlessToken ?? "")}&win=${win}`;
    bridge = new Bridge(url, (u) => new WebSocket(u) as unknown as SocketLike);
  }
  return bridge;
}

// ---- the desktop bridge: POSTs to the IPC scheme

async function desktopFetch(name: string, init: RequestInit): Promise<Uint8Array> {
  const res = await fetch(`hvipc://ipc/${name}`, { method: "POST", ...init });
  if (res.status !== 200) throw new Error(await res.text());
  return new Uint8Array(await res.arrayBuffer());
}

function argsText(args: unknown): string {
  return JSON.stringify(args ?? {});
}

/**
 * One router command: in the shell `hv` (no body) or `hv_bin` (with a body);
 * outside it, POST /api/<cmd> on the development server. Resolves to the reply bytes;
 * rejects with an Error whose message is the command's error text.
 */
export async function call(cmd: string, args: unknown = {}, body?: Uint8Array): Promise<Uint8Array> {
  switch (hostKind()) {
    case "desktop":
      if (body)
        return desktopFetch("hv_bin", {
          headers: { "x-cmd": cmd, "x-args": encodeURIComponent(argsText(args)) },
          body: body as BodyInit,
        });
      return desktopFetch("hv", { body: JSON.stringify({ cmd, args: args ?? {} }) });
    case "headless":
      if (body) return headlessBridge().request("hv_bin", null, { "x-cmd": cmd, "x-args": encodeURIComponent(argsText(args)) }, body);
      return headlessBridge().request("hv", { cmd, args: args ?? {} });
    case "none":
      break;
  }
  const url = new URL(`/api/${encodeURIComponent(cmd)}`, DEV_SERVER);
  let init: RequestInit;
  if (body) {
    url.searchParams.set("args", argsText(args));
    init = { method: "POST", headers: { "content-type": "application/octet-stream" }, body: body as BodyInit };
  } else {
    init = { method: "POST", headers: { "content-type": "application/json" }, body: argsText(args) };
  }
  const res = await fetch(url, init);
  if (!res.ok) throw new Error(await res.text());
  return new Uint8Array(await res.arrayBuffer());
}

function parseJsonReply(bytes: Uint8Array): unknown {
  const text = fromUtf8.decode(bytes);
  return text === "" ? null : JSON.parse(text);
}

/** A shell command other than the two router carriers (close_ack, opened_paths, ...). */
export async function invoke(name: string, payload: unknown = {}): Promise<unknown> {
  switch (hostKind()) {
    case "desktop":
      return parseJsonReply(await desktopFetch(name, { body: JSON.stringify(payload ?? null) }));
    case "headless":
      return parseJsonReply(await headlessBridge().request(name, payload ?? null));
    case "none":
      throw new Error("no shell");
  }
}

// ---- the shell's window operations, one typed function each

/** Events the shell sends to the page. */
export const SHELL_EVENTS = {
  close: "hv-close",
  opened: "hv-opened",
  menu: "hv-menu",
  drop: "hv-drop",
  exit: "hv-exit",
} as const;

/** The channel between the main window and the viewer window. */
export const VIEWER_CHANNEL = "halvane-viewer";

export type WindowLabel = "main" | "viewer";

/** Acknowledges close press `seq` (the payload of "hv-close"). */
export async function closeAck(seq: number): Promise<void> {
  await invoke("close_ack", { seq });
}

/** Takes over (true) or gives back (false) the close button of window "main". */
export async function closeToPage(on: boolean): Promise<void> {
  await invoke("close_to_page", { on });
}

/** Hides window "main" (leaving full screen first). */
export async function hideMainWindow(): Promise<void> {
  await invoke("hide_main_window", {});
}

/** Takes the files and "halvane:" links the system opened the program with, oldest first. */
export async function openedPaths(): Promise<string[]> {
  const list = await invoke("opened_paths", {});
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
}

/** Opens window "viewer", or focuses it when it is already open. */
export async function openViewerWindow(): Promise<void> {
  await invoke("open_viewer", {});
}

/** Shows and focuses the window labelled `label`; false when it is not open. */
export async function focusWindow(label: WindowLabel): Promise<boolean> {
  return (await invoke("focus_window", { label })) === true;
}

/** Sets the title of this window (or of `label`). */
export async function setWindowTitle(title: string, label?: WindowLabel): Promise<void> {
  await invoke("set_title", label ? { title, label } : { title });
}

export async function isFullScreen(label?: WindowLabel): Promise<boolean> {
  return (await invoke("is_fullscreen", label ? { label } : {})) === true;
}

export async function setFullScreen(on: boolean, label?: WindowLabel): Promise<void> {
  await invoke("set_fullscreen", label ? { on, label } : { on });
}

/** Switches this window's full screen; resolves to the new state. */
export async function toggleFullScreen(label?: WindowLabel): Promise<boolean> {
  return (await invoke("toggle_fullscreen", label ? { label } : {})) === true;
}

/** The web view's zoom factor (1 = 100 %). */
export async function setZoom(zoom: number, label?: WindowLabel): Promise<void> {
  await invoke("set_zoom", label ? { zoom, label } : { zoom });
}

/** One entry of the application menu the page builds. */
export type MenuEntry =
  | { separator: true }
  | { label: string; items: MenuEntry[]; enabled?: boolean }
  | { id: string; label: string; accelerator?: string; enabled?: boolean };

/**
 * Replaces the application menu. Accelerators are written "Cmd+Shift+Z", "Alt+Cmd+Left",
 * "F2" ("Cmd" is the platform's primary modifier). A click sends "hv-menu" with the id;
 * "win.showMain" and "app.quit" are handled by the shell itself.
 */
export async function setMenu(items: MenuEntry[]): Promise<void> {
  await invoke("set_menu", { items });
}

/** Listens to clicks in the application menu; the handler receives the item's id. */
export function onMenu(handler: (id: string) => void): () => void {
  return listen(SHELL_EVENTS.menu, (p) => {
    if (typeof p === "string") handler(p);
  });
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogRequest {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** The native file or folder chooser: the chosen path (a list with `multiple`), null when cancelled. */
export async function openDialog(opts: OpenDialogRequest & { multiple: true }): Promise<string[] | null>;
export async function openDialog(opts?: OpenDialogRequest): Promise<string | null>;
export async function openDialog(opts: OpenDialogRequest = {}): Promise<string | string[] | null> {
  const { directory = false, multiple = false, ...rest } = opts;
  return (await invoke("dialog_open", { directory, multiple, ...rest })) as string | string[] | null;
}

export interface MessageOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
}

/** A native message box with one button. */
export async function message(text: string, opts: MessageOptions = {}): Promise<void> {
  await invoke("dialog_message", { message: text, ...opts });
}

/** A native question with Yes and No; true for Yes. */
export async function ask(text: string, opts: MessageOptions = {}): Promise<boolean> {
  return (await invoke("dialog_ask", { message: text, ...opts })) === true;
}

/** A native question with OK and Cancel; true for OK. */
export async function confirm(text: string, opts: MessageOptions = {}): Promise<boolean> {
  return (await invoke("dialog_confirm", { message: text, ...opts })) === true;
}

/** Sends a page event ("halvane-…") to every window, or to one. */
export async function emitTo(event: string, payload: unknown, window?: WindowLabel): Promise<void> {
  await invoke("emit_event", window ? { event, payload, window } : { event, payload });
}

/** Files dragged in from the system: "enter" and "leave" while hovering, "drop" with the paths. */
export interface DropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
}

export function onDrop(handler: (ev: DropEvent) => void): () => void {
  return listen(SHELL_EVENTS.drop, (p) => {
    const ev = p as Partial<DropEvent> | null;
    if (!ev || typeof ev.type !== "string") return;
    handler({ type: ev.type, paths: Array.isArray(ev.paths) ? ev.paths.filter((x) => typeof x === "string") : [] });
  });
}

// ---- quitting: the page writes what it still holds before the program exits

const exitFlushers = new Set<() => Promise<unknown> | unknown>();

/**
 * Registers work that must finish before the program exits (pending saves). The shell
 * waits up to 8 s for all of them; a flusher that fails does not hold up the others.
 */
export function beforeExit(flush: () => Promise<unknown> | unknown): () => void {
  exitFlushers.add(flush);
  return () => exitFlushers.delete(flush);
}

/** Runs every registered flusher, then tells the shell it may exit. */
export async function answerExit(ack: () => Promise<unknown> = () => invoke("exit_ack", {})): Promise<void> {
  await Promise.allSettled([...exitFlushers].map(async (f) => f()));
  await ack();
}

if (hasWindow && inShell) listen(SHELL_EVENTS.exit, () => void answerExit().catch(() => {}));
