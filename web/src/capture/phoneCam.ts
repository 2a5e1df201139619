// A camera connected to a paired phone, driven from here: the phone reports the camera's
// state in its own setting codes, the rows show them as photographers read them, and the
// page's choices and shots go back to the phone.

import { create } from "zustand";
import { api } from "../core/api";
import type { JsonObject } from "../core/types";
import { errorText } from "../store/context";
import type { FrameFeed, RemoteOption, RemoteRow } from "./RemoteBlock";
import { nearest } from "./values";

export interface PhoneSetting {
  cur: number;
  allowed: number[];
}

export interface PhoneShot {
  seq: number;
  state: string;
  msg: string;
}

export interface PhoneCam {
  where: "phone";
  host: string;
  name: string;
  count: number;
  last: string;
  canShoot: boolean;
  settings: Partial<Record<"av" | "tv" | "iso" | "wb" | "kelvin", PhoneSetting>>;
  shot: PhoneShot | null;
  err: string;
}

export const usePhoneCam = create<{ cam: PhoneCam | null }>()(() => ({ cam: null }));

const APERTURE = [1, 1.1, 1.2, 1.4, 1.6, 1.8, 2, 2.2, 2.5, 2.8, 3.2, 3.5, 4, 4.5, 5, 5.6, 6.3, 7.1, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22, 25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 80, 91];
const LONG = [0.3, 0.4, 0.5, 0.6, 0.8, 1, 1.3, 1.6, 2, 2.5, 3.2, 4, 5, 6, 8, 10, 13, 15, 20, 25, 30];
const SHORT = [2, 3, 4, 5, 6, 8, 10, 13, 15, 20, 25, 30, 40, 50, 60, 80, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400, 8000, 10000, 12800, 16000];
const ISO = [50, 64, 80, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400, 8000, 10000, 12800, 16000, 20000, 25600, 32000, 40000, 51200, 64000, 80000, 102400, 204800];
const WB: Readonly<Record<number, string>> = { 0: "자동", 23: "자동 W", 1: "주광", 8: "그늘", 2: "흐림", 3: "텅스텐", 4: "형광등", 5: "플래시", 6: "커스텀", 9: "색온도" };
/** The white-balance code that means "set by colour temperature". */
const WB_KELVIN = 9;
const LABEL: Readonly<Record<string, string>> = { av: "조리개", tv: "셔터 속도", iso: "ISO", wb: "화이트밸런스", kelvin: "색온도" };

/** The text of one of the phone's setting codes. */
export function phoneValue(key: string, v: number): string {
  switch (key) {
    case "av":
      return String(nearest(APERTURE, 2 ** ((v - 8) / 16)));
    case "tv": {
      if (v === 12 || v === 4) return "BULB";
      const t = 2 ** ((56 - v) / 8);
      return t >= 0.3 ? `${nearest(LONG, t)}"` : `1/${nearest(SHORT, 1 / t)}`;
    }
    case "iso":
      return v === 0 ? "AUTO" : String(nearest(ISO, 100 * 2 ** ((v - 72) / 8)));
    case "wb":
      return WB[v] ?? `프리셋 ${v}`;
    default:
      return String(v);
  }
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

function settingOf(v: unknown): PhoneSetting | null {
  const s = obj(v);
  const cur = num(s?.cur);
  if (cur === null) return null;
  const allowed = Array.isArray(s?.allowed) ? s.allowed.map(num).filter((n): n is number => n !== null) : [];
  return { cur, allowed };
}

/** The record of a `link_cam` reply; null when no phone offers a camera. */
export function readPhoneCam(reply: unknown): PhoneCam | null {
  const r = obj(reply);
  const st = obj(r?.state);
  if (!r || !st) return null;
  const settings: PhoneCam["settings"] = {};
  const given = obj(st.settings) ?? {};
  for (const key of ["av", "tv", "iso", "wb", "kelvin"] as const) {
    const s = settingOf(given[key]);
    if (s) settings[key] = s;
  }
  const shot = obj(st.shot);
  return {
    where: "phone",
    host: text(r.host),
    name: text(st.name),
    count: num(st.count) ?? 0,
    last: text(st.last),
    canShoot: Boolean(st.shutter),
    settings,
    shot: shot && "seq" in shot ? { seq: num(shot.seq) ?? 0, state: text(shot.state), msg: text(shot.msg) } : null,
    err: text(obj(r.err)?.msg),
  };
}

export interface PhoneCamApi {
  cam: () => Promise<unknown>;
  cmd: (command: JsonObject) => Promise<unknown>;
  frame: (after: number) => Promise<Uint8Array>;
}

const linkApi: PhoneCamApi = { cam: () => api.linkCam(), cmd: (c) => api.linkCamCmd(c), frame: (a) => api.linkCamFrame(a) };

/** One poll; a failed one keeps the record. */
export async function pollPhoneCam(io: PhoneCamApi = linkApi): Promise<void> {
  try {
    usePhoneCam.setState({ cam: readPhoneCam(await io.cam()) });
  } catch {
    /* the next poll asks again */
  }
}

let subscribers = 0;

/** Polls every 700 ms while subscribed; the first subscriber also polls at once. */
export function subscribePhoneCam(io: PhoneCamApi = linkApi, every = 700): () => void {
  subscribers += 1;
  if (subscribers === 1) void pollPhoneCam(io);
  const t = setInterval(() => void pollPhoneCam(io), every);
  return () => {
    subscribers -= 1;
    clearInterval(t);
  };
}

/** Moves the row at once, then asks the phone. */
export async function setPhoneSetting(key: string, code: number, io: PhoneCamApi = linkApi): Promise<void> {
  const cam = usePhoneCam.getState().cam;
  const s = cam?.settings[key as keyof PhoneCam["settings"]];
  if (cam && s) usePhoneCam.setState({ cam: { ...cam, settings: { ...cam.settings, [key]: { ...s, cur: code } } } });
  await io.cmd({ op: "set", key, value: code });
}

export const shootPhone = (io: PhoneCamApi = linkApi) => io.cmd({ op: "shoot" });

const options = (key: string, codes: readonly number[], prefix = ""): RemoteOption[] => codes.map((c) => ({ v: prefix + c, text: phoneValue(key, c) }));
const codesOf = (s: PhoneSetting) => (s.allowed.length ? s.allowed : [s.cur]);
const KELVIN_RANGE = Array.from({ length: 76 }, (_, i) => 2500 + i * 100);

/** The rows for aperture, shutter speed, ISO and white balance (colour temperature folded in). */
export function phoneRows(settings: PhoneCam["settings"], set: (key: string, code: number) => void): RemoteRow[] {
  const rows: RemoteRow[] = [];
  for (const key of ["av", "tv", "iso"] as const) {
    const s = settings[key];
    if (!s) continue;
    const off = s.allowed.length <= 1;
    const opts = options(key, codesOf(s));
    rows.push({ key, label: LABEL[key], cur: String(s.cur), text: phoneValue(key, s.cur), off, options: opts, kelvin: null, steps: off ? [] : opts.map((o) => o.v), set: (v) => set(key, Number(v)) });
  }
  const wb = settings.wb;
  if (wb) {
    const k = settings.kelvin;
    const wbOff = wb.allowed.length <= 1;
    const wbOpts = options("wb", codesOf(wb), "w:");
    const pick = (v: string) => set(v.startsWith("k:") ? "kelvin" : "wb", Number(v.slice(2)));
    if (k && wb.cur === WB_KELVIN) {
      const kelvinFixed = k.allowed.length === 1;
      const kOpts = options("kelvin", k.allowed.length ? k.allowed : KELVIN_RANGE, "k:");
      rows.push({ key: "wb", label: LABEL.wb, cur: `k:${k.cur}`, text: phoneValue("kelvin", k.cur), off: wbOff && kelvinFixed, options: wbOpts, kelvin: kOpts, steps: kelvinFixed ? [] : kOpts.map((o) => o.v), set: pick });
    } else {
      rows.push({ key: "wb", label: LABEL.wb, cur: `w:${wb.cur}`, text: phoneValue("wb", wb.cur), off: wbOff, options: wbOpts, kelvin: null, steps: wbOff ? [] : wbOpts.map((o) => o.v), set: pick });
    }
  }
  return rows;
}

export const SHUTTER_REFUSED = "카메라가 셔터를 거절했어요";

/**
 * Follows the phone's shot reports. The first report seen only sets the baseline (a shot
 * still "sent" counts as not yet answered); a later finished shot past it becomes the baseline,
 * and a failed one gives the error to show.
 */
export function followShot(baseline: number | null, shot: PhoneShot | null): { baseline: number | null; error: string | null } {
  if (!shot) return { baseline, error: null };
  if (baseline === null) return { baseline: shot.state === "sent" ? shot.seq - 1 : shot.seq, error: null };
  if (shot.seq > baseline && shot.state !== "sent") return { baseline: shot.seq, error: shot.state === "error" ? shot.msg || SHUTTER_REFUSED : null };
  return { baseline, error: null };
}

/** What the shutter flashes for a new shot: the last digits of its file's stem, else the count. */
export function shotFlash(last: string, count: number): string {
  const base = last.split("/").pop() ?? "";
  const stem = base.includes(".") ? base.slice(0, base.lastIndexOf(".")) : base;
  return `✓ ${stem.match(/\d+/g)?.at(-1) ?? count}`;
}

const FRAME_HEAD = 12;

/** The phone's live view: asked for on open, then the newest frame after the one shown. */
export function phoneLiveFeed(io: PhoneCamApi = linkApi, pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))): FrameFeed {
  return {
    start(show, fail) {
      let live = true;
      let url: string | null = null;
      const loop = (async () => {
        try {
          await io.cmd({ op: "live", on: true });
        } catch (err) {
          fail(errorText(err));
          return;
        }
        let after = 0;
        let frames = 0;
        let since = Date.now();
        let fps = 0;
        while (live) {
          try {
            const reply = await io.frame(after);
            if (live && reply.length > FRAME_HEAD) {
              after = new DataView(reply.buffer, reply.byteOffset, 4).getUint32(0, true);
              frames += 1;
              const now = Date.now();
              if (now - since > 1000) {
                fps = Math.round((frames * 1000) / (now - since));
                frames = 0;
                since = now;
              }
              const next = URL.createObjectURL(new Blob([reply.slice(FRAME_HEAD)], { type: "image/jpeg" }));
              if (url) URL.revokeObjectURL(url);
              url = next;
              show(next, fps);
            }
          } catch {
            /* the next request tries again */
          }
          await pause(20);
        }
      })();
      return async () => {
        live = false;
        await loop.catch(() => undefined);
        await io.cmd({ op: "live", on: false }).catch(() => undefined);
        if (url) URL.revokeObjectURL(url);
        url = null;
      };
    },
  };
}
