// Thumbnails that show the photo as edited, and the phone link's preview of it. Renders wait
// for a quiet moment (no capture arriving, the viewer not just switched) and run one after
// another on one chain, so they never compete with captures, the viewer or each other.

import { capturesQuiet } from "../../capture/captures";
import { api } from "../../core/api";
import { encodeJpeg } from "../../export/jpeg";
import { renderForPrint } from "../../export/renderForPrint";
import { isAdjusted } from "../../library/browse";
import { settingsKey } from "../../library/cull";
import { flushSaves, useStore } from "../../store";
import { useCulling } from "./culling";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

let lastSwitch = 0;
useStore.subscribe(
  (s) => s.current,
  () => {
    lastSwitch = Date.now();
  },
);

let chain: Promise<unknown> = Promise.resolve();
/** Key of the render pending per photo. */
const pending = new Map<string, string>();
/** Key last queued per photo for the phone. */
const phoneQueued = new Map<string, string>();

/**
 * Previews rendered in this session by photo and key. The side folder keeps one preview per
 * photo, so a record changed and changed back finds its earlier picture here, not on disk.
 */
const made = new Map<string, Uint8Array>();
const MADE_MAX = 64;

function remember(path: string, key: string, jpeg: Uint8Array): void {
  const k = `${path}\n${key}`;
  made.delete(k);
  made.set(k, jpeg);
  while (made.size > MADE_MAX) made.delete(made.keys().next().value!);
}

const urlOf = (jpeg: Uint8Array) => URL.createObjectURL(new Blob([jpeg as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));

function onChain<T>(job: () => Promise<T>): Promise<T> {
  const run = chain.then(job, job);
  chain = run.catch(() => undefined);
  return run;
}

/** Waits until no capture arrived for 2.5 s and the viewer has not switched photos for 1.5 s. */
async function quiet(): Promise<void> {
  await capturesQuiet(2500);
  while (Date.now() - lastSwitch < 1500) await sleep(250);
}

const keyNow = (path: string): string | null => {
  const rec = useStore.getState().sidecars[path];
  return rec && isAdjusted(rec.adjust) ? settingsKey(rec.adjust, path) : null;
};

async function rendered(path: string, edge: number): Promise<Uint8Array> {
  // A software GPU can hold the page for tens of seconds while it renders: the edits still
  // waiting for their save delay are written first, so none waits behind the render.
  await flushSaves();
  const [one] = await renderForPrint([path], edge);
  return encodeJpeg(one.rgb, one.w, one.h, 0.85);
}

/** Keeps the phone link's preview of an edited photo (no variant) current. */
export function phonePreview(path: string): void {
  const key = keyNow(path);
  if (!key || path.includes("#") || phoneQueued.get(path) === key) return;
  phoneQueued.set(path, key);
  void onChain(async () => {
    const have = await api.phonePreviewKey(path);
    if (!have.linked || have.key === key) return;
    await quiet();
    if (keyNow(path) !== key || !useStore.getState().listing) return;
    const jpeg = await rendered(path, 2048);
    await api.savePhonePreview(path, key, jpeg);
  }).catch(() => undefined);
}

/** The edited picture of a photo: stored, or rendered once things are quiet; null when unadjusted. */
export async function editedThumb(path: string): Promise<string | null> {
  const key = keyNow(path);
  if (!key) return null;
  phonePreview(path);
  const stored = await api.loadPreview(path, key);
  if (stored) return stored;
  const earlier = made.get(`${path}\n${key}`);
  if (earlier) {
    // The stored preview follows the record again; nothing is rendered.
    await api.savePreview(path, key, earlier).catch(() => undefined);
    return urlOf(earlier);
  }
  if (pending.get(path) === key) return null;
  pending.set(path, key);
  try {
    return await onChain(async () => {
      await quiet();
      if (keyNow(path) !== key || !useStore.getState().listing) return null;
      const jpeg = await rendered(path, 400);
      remember(path, key, jpeg);
      await api.savePreview(path, key, jpeg);
      return urlOf(jpeg);
    });
  } finally {
    if (pending.get(path) === key) pending.delete(path);
  }
}

/** The key each shown edited preview was made for. */
const shownKey = new Map<string, string | null>();
let nearNow = new Set<string>();

function show(path: string, url: string | null): void {
  useCulling.setState((c) => {
    const old = c.edited[path];
    if (old === url || (!url && !(path in c.edited))) return c;
    if (old) setTimeout(() => URL.revokeObjectURL(old), 2000);
    const edited = { ...c.edited };
    if (url) edited[path] = url;
    else delete edited[path];
    return { edited };
  });
}

function ask(path: string): void {
  const key = keyNow(path);
  if (shownKey.has(path) && shownKey.get(path) === key) return;
  shownKey.set(path, key);
  if (!key) return show(path, null);
  void editedThumb(path)
    .then((url) => {
      if (shownKey.get(path) === key && (url || keyNow(path) !== key)) show(path, url);
      else if (!url && shownKey.get(path) === key) shownKey.delete(path);
    })
    .catch(() => shownKey.delete(path));
}

/** Cells near the view: those with a record, not current, ask after 300 ms while still near. */
export function wantEdited(paths: readonly string[]): void {
  nearNow = new Set(paths);
  later(paths);
}

function later(paths: readonly string[]): void {
  const s = useStore.getState();
  const asking = paths.filter((p) => s.sidecars[p] && p !== s.current);
  if (!asking.length) return;
  setTimeout(() => {
    const cur = useStore.getState().current;
    for (const p of asking) if (nearNow.has(p) && p !== cur) ask(p);
  }, 300);
}

// A changed record of a cell near the view asks again with its new key.
useStore.subscribe(
  (s) => s.sidecars,
  (now, before) => {
    const changed = [...nearNow].filter((p) => now[p] !== before[p]);
    if (changed.length) later(changed);
  },
);

/** Forgets the shown previews (a new folder). */
export function resetEdited(): void {
  shownKey.clear();
  for (const u of Object.values(useCulling.getState().edited)) setTimeout(() => URL.revokeObjectURL(u), 2000);
  useCulling.setState({ edited: {} });
}
