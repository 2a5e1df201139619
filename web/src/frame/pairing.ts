// The pairing consent: a phone that is not known yet gets in only when the photographer, at
// this computer, sees its code and allows it. The link service keeps the pairing window; the
// page only shows it and answers. Nothing here writes the code anywhere but the screen.

import { create } from "zustand";
import { api } from "../core/api";
import { toast } from "./toasts";

export interface PairPrompt {
  dev: string;
  name: string;
  code: string;
  /** Page-clock time (ms) at which the service ends the window unanswered. */
  expires: number;
  phoneOk: boolean;
  /** Allowed here; waiting for the phone to come online. */
  allowing: boolean;
}

export const usePairPrompt = create<{ prompt: PairPrompt | null }>()(() => ({ prompt: null }));

export const PAIR_FAILED = "폰 연결이 안 됐어요";
/** How long "connecting" may wait past the window for the phone to come online. */
const CONNECT_GRACE_MS = 10000;
const NAME_MAX = 64;

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : null);
const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** "123456" → "123 456"; other codes as they are. */
export function spacedCode(code: string): string {
  return /^\d{6}$/.test(code) ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

/** The pairing window a status reply holds, with its end on the page's clock; null when none is open. */
export function readPair(reply: unknown, now = Date.now()): Omit<PairPrompt, "allowing"> | null {
  const r = obj(reply);
  const pair = obj(r?.pair);
  const peer = obj(pair?.peer);
  const dev = str(peer?.dev);
  const code = str(pair?.code);
  const expires = pair?.expires;
  if (!dev || !code || typeof expires !== "number" || !Number.isFinite(expires)) return null;
  // The service's clock names the end; its "now" lets a skewed page clock count the same seconds.
  const serviceNow = typeof r?.now === "number" && Number.isFinite(r.now) ? r.now : now;
  const left = expires - serviceNow;
  if (left <= 0) return null;
  const name = [...str(peer?.name)].slice(0, NAME_MAX).join("") || "폰";
  return { dev, name, code, expires: now + left, phoneOk: pair?.phoneOk === true };
}

const onlineDevs = (reply: unknown): Set<string> => {
  const peers = obj(reply)?.peers;
  const out = new Set<string>();
  if (Array.isArray(peers)) for (const p of peers) if (obj(p)?.online === true && str(obj(p)?.dev)) out.add(str(obj(p)?.dev));
  return out;
};

let seenFailure: string | null = null;
let firstReply = true;
let refused: string | null = null;

/** Forgets what earlier replies established (a new page run, or a test). */
export function resetPairing(): void {
  seenFailure = null;
  firstReply = true;
  refused = null;
  usePairPrompt.setState({ prompt: null });
}

/** Follows one status reply: opens, keeps, replaces or closes the prompt and reports a failed pairing. */
export function notePairStatus(reply: unknown, now = Date.now()): void {
  if (!obj(reply)) return;
  const cur = usePairPrompt.getState().prompt;
  const failed = obj(obj(reply)?.pairFailed);
  const failure = failed ? JSON.stringify([obj(failed.peer)?.dev ?? null, failed.at ?? null]) : null;
  const wasFirst = firstReply;
  firstReply = false;
  if (failure !== null && failure !== seenFailure) {
    seenFailure = failure;
    const dev = str(obj(failed?.peer)?.dev);
    // A failure from before this page started, or the echo of our own refusal, says nothing new.
    if (!wasFirst && !(refused && dev === refused)) {
      if (cur && (!dev || cur.dev === dev)) usePairPrompt.setState({ prompt: null });
      toast(PAIR_FAILED, { kind: "error" });
      if (cur && (!dev || cur.dev === dev)) return;
    }
  }
  const open = readPair(reply, now);
  if (open && !(cur && cur.allowing && onlineDevs(reply).has(open.dev))) {
    if (cur && cur.dev === open.dev && cur.code === open.code) {
      usePairPrompt.setState({ prompt: { ...cur, expires: open.expires, phoneOk: cur.phoneOk || open.phoneOk } });
    } else {
      usePairPrompt.setState({ prompt: { ...open, allowing: false } });
    }
    return;
  }
  if (!cur) return;
  if (!cur.allowing || onlineDevs(reply).has(cur.dev) || now >= cur.expires + CONNECT_GRACE_MS) {
    usePairPrompt.setState({ prompt: null });
  }
}

/** Closes an unanswered prompt whose window has ended; the service counts that as a refusal. */
export function expirePairPrompt(now = Date.now()): void {
  const cur = usePairPrompt.getState().prompt;
  if (cur && !cur.allowing && now >= cur.expires) usePairPrompt.setState({ prompt: null });
}

type Answer = (dev: string, code: string, allow: boolean) => Promise<unknown>;

/** The photographer's answer to the showing prompt. */
export async function answerPair(allow: boolean, send: Answer = (d, c, a) => api.linkPair(d, c, a)): Promise<void> {
  const cur = usePairPrompt.getState().prompt;
  if (!cur || cur.allowing) return;
  if (!allow) {
    refused = cur.dev;
    usePairPrompt.setState({ prompt: null });
    await send(cur.dev, cur.code, false).catch(() => undefined);
    return;
  }
  refused = null;
  usePairPrompt.setState({ prompt: { ...cur, allowing: true } });
  try {
    await send(cur.dev, cur.code, true);
  } catch {
    if (usePairPrompt.getState().prompt?.dev === cur.dev) usePairPrompt.setState({ prompt: null });
    toast(PAIR_FAILED, { kind: "error" });
  }
}
