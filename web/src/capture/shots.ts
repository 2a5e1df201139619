// Shots taken from the computer: through the Wi-Fi camera (files named afterwards) or through
// the tethered USB camera (named by gphoto2 itself), and what follows a new arrival.

import { api } from "../core/api";
import { renameNewCaptures, syncCaptureNaming } from "../library/naming";
import { useStore } from "../store";
import { settings } from "../store/settings";
import { captureAutoSelect, noteCaptures } from "./captures";
import { useCamera } from "./camera";
import { captureFolder, OPEN_CAPTURE_FIRST } from "./hot";

const filesOf = (reply: unknown): string[] => {
  const files = (reply as { files?: unknown } | null)?.files;
  return Array.isArray(files) ? files.filter((f): f is string => typeof f === "string") : [];
};

/** New files are counted, the open folder shows them and the last one becomes current. */
export async function afterArrival(files: readonly string[]): Promise<void> {
  noteCaptures(files, true);
  const s = useStore.getState();
  if (s.listing) await s.refreshFolder().catch(() => undefined);
  if (files.length && captureAutoSelect()) await useStore.getState().setCurrent(files[files.length - 1]).catch(() => undefined);
}

/** One Wi-Fi shot: the new files under their capture names. */
export async function wifiShoot(): Promise<string[]> {
  const files = await renameNewCaptures(filesOf(await api.lumixCapture()));
  await afterArrival(files);
  return files;
}

/** The files the Wi-Fi camera holds that were not taken yet, under their camera names. */
export async function wifiSync(): Promise<string[]> {
  const files = filesOf(await api.lumixSync());
  await afterArrival(files);
  return files;
}

/** The capture folder made and open as the listing; its path, or empty without one. */
export async function ensureCaptureFolder(): Promise<string> {
  const folder = captureFolder();
  if (!folder) return "";
  await api.mkdir(folder).catch(() => undefined);
  if (useStore.getState().listing?.path !== folder) await useStore.getState().openFolder(folder);
  return folder;
}

/** One shot of the USB camera into the capture folder; resolves with the session's reply. */
export async function usbShoot(): Promise<unknown> {
  const folder = await ensureCaptureFolder();
  if (!folder) throw new Error(OPEN_CAPTURE_FIRST);
  const reply = await api.tetherCapture(folder);
  await useStore.getState().refreshFolder().catch(() => undefined);
  return reply;
}

/** The shortcut's shot, through whichever camera is connected. */
export async function captureAction(): Promise<void> {
  const say = (t: string) => useStore.getState().say(t);
  const cam = useCamera.getState();
  try {
    if (cam.wifi) await wifiShoot();
    else if (cam.model && cam.canCapture === false) say(`${cam.model}: 지금 드라이버로는 원격 촬영이 안 돼요 — 카메라 셔터로 찍고 핫 폴더로 받으세요`);
    else await usbShoot();
  } catch (err) {
    say(err instanceof Error ? err.message : String(err));
  }
}

/** The next capture number one lower (at least 1), for a retake. */
export async function decrementCounter(dispatch: (name: string) => void = (n) => window.dispatchEvent(new Event(n))): Promise<void> {
  const next = await syncCaptureNaming();
  settings.captureStart.write(Math.max(1, next - 1));
  dispatch("halvane-capcounter");
  await syncCaptureNaming();
}
