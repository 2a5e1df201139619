// The computer's camera offered to paired phones: its compact state goes out whenever it
// changes (and every 5 s at most when it does not), the phones' commands are carried out one
// after another, and while a phone wants the live view its frames go out as Base64.

import { api } from "../core/api";
import type { JsonObject, JsonValue } from "../core/types";
import { beforeExit } from "../shell";
import { useStore } from "../store";
import { errorText } from "../store/context";
import { readCameraSettings, setCameraSetting, useCamera, type CameraState } from "./camera";
import { captureFolder } from "./hot";
import { wifiShoot } from "./shots";
import { remoteValue } from "./values";

const KEYS: readonly (readonly [string, string])[] = [
  ["av", "aperture"],
  ["tv", "shutter"],
  ["iso", "iso"],
  ["wb", "wb"],
  ["kelvin", "ctemp"],
];
export const CANNOT_SET = "이 설정은 지금 바꿀 수 없어요";
const REPEAT_MS = 5000;
const PASS_GAP_MS = 300;
const RATE_WINDOW_MS = 2000;

export interface RelayShot {
  seq: number;
  state: "sent" | "ok" | "error";
  ms?: number;
  msg?: string;
}

export interface RelayMemory {
  counter: number;
  count: number;
  last: string;
  shot: RelayShot | null;
  streaming: boolean;
  fps: number;
  wish: boolean;
  published: string;
  at: number;
}

export const freshMemory = (): RelayMemory => ({ counter: 0, count: 0, last: "", shot: null, streaming: false, fps: 0, wish: false, published: "", at: 0 });

const choicesOf = (item: { current: string; choices: string[] }) => (item.choices.length ? item.choices : [item.current]);

/** What phones are told about the camera; null when there is nothing they could drive. */
export function publishedState(cam: CameraState, m: RelayMemory): JsonObject | null {
  if (!cam.model || !(cam.wifi || cam.tethering || cam.canCapture)) return null;
  const settings: JsonObject = {};
  for (const [phoneKey, storeKey] of KEYS) {
    const item = cam.items?.find((i) => i.key === storeKey);
    if (!item) continue;
    const choices = choicesOf(item);
    const cur = Math.max(0, choices.indexOf(item.current));
    settings[phoneKey] = { cur, allowed: item.readonly ? [cur] : choices.map((_, i) => i), labels: choices.map((c) => remoteValue(storeKey, c)) };
  }
  const shot: JsonObject = m.shot ? { ...m.shot } : {};
  return {
    name: cam.model,
    status: cam.wifi ? "wifi" : "usb",
    shutter: cam.wifi ? "lumix" : cam.canCapture === false ? "" : "gphoto",
    count: m.count,
    last: m.last,
    shot,
    settings,
    live: { on: m.streaming, fps: m.fps, ok: cam.wifi || (cam.canCapture !== false && cam.canLive !== false) },
  };
}

/** Standard Base64 of a frame, built from pieces so a large frame does not overflow the call stack. */
export function frameBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
  return btoa(text);
}

export interface RelayIo {
  publish: (state: JsonValue) => Promise<unknown>;
  cmds: () => Promise<unknown>;
  err: (msg: string) => Promise<unknown>;
  frame: (seq: number, ms: number, jpeg: string) => Promise<unknown>;
  /** One shot of the camera; resolves when it is taken. */
  shoot: (wifi: boolean) => Promise<unknown>;
  set: (name: string, value: string) => Promise<void>;
  reread: () => Promise<void>;
  /** Starts or stops the camera's own live view. */
  live: (wifi: boolean, on: boolean) => Promise<unknown>;
  /** The newest frame after `after`, with its cursor; null when there is none yet. */
  grab: (wifi: boolean, after: number) => Promise<{ seq: number; jpeg: Uint8Array } | null>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
}

async function usbShot(): Promise<unknown> {
  const folder = captureFolder();
  await api.mkdir(folder).catch(() => undefined);
  return api.tetherCapture(folder);
}

const defaultIo = (): RelayIo => ({
  publish: (s) => api.linkMacCam(s),
  cmds: () => api.linkMacCamCmds(),
  err: (m) => api.linkMacCamErr(m),
  frame: (seq, ms, jpeg) => api.linkMacCamFrame(seq, ms, jpeg),
  // The Wi-Fi shot renames its files the way a shot from the page does.
  shoot: (wifi) => (wifi ? wifiShoot() : usbShot()),
  set: setCameraSetting,
  reread: readCameraSettings,
  live: (wifi, on) => (wifi ? api.lumixStream(on) : api.cameraLive(on)),
  grab: async (wifi, after) => {
    if (wifi) {
      const url = await api.lumixFrame();
      if (!url) return null;
      try {
        return { seq: after + 1, jpeg: new Uint8Array(await (await fetch(url)).arrayBuffer()) };
      } finally {
        URL.revokeObjectURL(url);
      }
    }
    const f = await api.cameraLiveFrame(after);
    return f.jpeg ? { seq: f.seq, jpeg: f.jpeg } : null;
  },
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
});

export interface Relay {
  publish: (force?: boolean) => Promise<void>;
  pass: () => Promise<void>;
  command: (cmd: unknown) => Promise<void>;
  stream: () => Promise<void>;
  memory: RelayMemory;
}

export function makeRelay(io: RelayIo, camera: () => CameraState = () => useCamera.getState(), refresh: () => void = () => void useStore.getState().refreshFolder().catch(() => undefined)): Relay {
  const m = freshMemory();
  const say = (msg: string) => io.err(msg).catch(() => undefined);
  const publish = async (force = false) => {
    const state = publishedState(camera(), m);
    const text = JSON.stringify(state);
    if (!force && text === m.published && io.now() - m.at < REPEAT_MS) return;
    m.published = text;
    m.at = io.now();
    await io.publish(state).catch(() => undefined);
  };
  const command = async (cmd: unknown) => {
    const c = (cmd && typeof cmd === "object" ? cmd : {}) as Record<string, unknown>;
    if (c.op === "set") {
      const storeKey = KEYS.find(([p]) => p === c.key)?.[1];
      const item = storeKey ? camera().items?.find((i) => i.key === storeKey) : undefined;
      const choices = item ? choicesOf(item) : [];
      const i = c.value;
      // The index must name one of the published choices: a fraction, a negative number or
      // a property name of the array is no choice.
      if (!item || typeof i !== "number" || !Number.isInteger(i) || i < 0 || i >= choices.length) {
        await say(CANNOT_SET);
        return;
      }
      await io.set(item.name, choices[i]);
      const err = camera().err;
      if (err) await say(err);
      await io.reread().catch(() => undefined);
    } else if (c.op === "shoot") {
      const seq = typeof c.seq === "number" ? c.seq : ++m.counter;
      m.shot = { seq, state: "sent" };
      await publish(true);
      const t0 = io.now();
      try {
        await io.shoot(camera().wifi);
        m.shot = { seq, state: "ok", ms: Math.round(io.now() - t0) };
        m.count += 1;
        refresh();
      } catch (err) {
        const msg = errorText(err);
        m.shot = { seq, state: "error", msg };
        await say(msg);
      }
    }
  };
  const stream = async () => {
    if (m.streaming) return;
    m.streaming = true;
    const wifi = camera().wifi;
    let n = 0;
    let cursor = 0;
    let since = io.now();
    try {
      await io.live(wifi, true);
      let going = true;
      while (going) {
        const t0 = io.now();
        const got = await io.grab(wifi, cursor);
        if (got) {
          cursor = got.seq;
          n += 1;
          const reply = (await io.frame(n, Math.round(io.now() - t0), frameBase64(got.jpeg))) as { live?: unknown } | null;
          going = reply?.live === true;
          if (io.now() - since > RATE_WINDOW_MS) {
            m.fps = Math.round((n * 1000) / (io.now() - since));
            n = 0;
            since = io.now();
          }
        } else {
          await io.sleep(15);
          going = m.wish;
        }
      }
    } catch (err) {
      await say(errorText(err));
    } finally {
      m.streaming = false;
      m.fps = 0;
      await io.live(wifi, false).catch(() => undefined);
    }
  };
  const pass = async () => {
    try {
      const reply = (await io.cmds()) as { cmds?: unknown; live?: unknown } | null;
      m.wish = reply?.live === true;
      for (const c of Array.isArray(reply?.cmds) ? reply.cmds : []) await command(c);
      if (m.wish && !m.streaming) void stream();
      const cam = camera();
      if (cam.lastShot && cam.lastShot.name !== m.last) {
        m.last = cam.lastShot.name;
        m.count = Math.max(m.count, cam.received);
      }
      await publish();
    } catch {
      /* the next pass asks again */
    }
  };
  return { publish, pass, command, stream, memory: m };
}

/**
 * The relay as a standing job of the main window: passes 300 ms apart, a publication on every
 * change of the camera, and null when the page goes away (unmount, quitting, closing the tab).
 */
export function startCameraRelay(io: RelayIo = defaultIo()): () => void {
  const relay = makeRelay(io);
  let live = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const loop = async () => {
    if (!live) return;
    await relay.pass();
    if (live) timer = setTimeout(() => void loop(), PASS_GAP_MS);
  };
  void loop();
  const unsubscribe = useCamera.subscribe(() => void relay.publish());
  const gone = () => io.publish(null).catch(() => undefined);
  const unExit = beforeExit(gone);
  const onHide = () => void gone();
  if (typeof window !== "undefined") window.addEventListener("pagehide", onHide);
  return () => {
    live = false;
    clearTimeout(timer);
    unsubscribe();
    unExit();
    if (typeof window !== "undefined") window.removeEventListener("pagehide", onHide);
    void gone();
  };
}
