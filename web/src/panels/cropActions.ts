// The crop tab's commands: aspect, straighten, orientation, AI crop and automatic levelling
// (also behind the actions "crop.ai", "rot.auto" and "rot.autoSel").

import { api } from "../core/api";
import type { Adjust, Crop } from "../develop/adjust";
import { encodeJpeg } from "../export/jpeg";
import { renderForPrint } from "../export/renderForPrint";
import { currentInfo, realPath, useStore } from "../store";
import { commitEdit } from "./edit";
import { aiCrop, autoLevel, withAngle, withAspect, type Box } from "./cropMath";
import { boxesOf } from "./skinAuto";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const say = (t: string) => useStore.getState().say(t);

/** The current photo, its record and its full size, or null. */
function currentPhoto(): { path: string; a: Adjust; W: number; H: number } | null {
  const s = useStore.getState();
  const path = s.current;
  const a = path ? s.sidecars[path]?.adjust : null;
  const info = currentInfo(s);
  if (!path || !a || !info) return null;
  return { path, a, W: info.width, H: info.height };
}

const setCrop = (crop: Crop) => commitEdit((r) => void (r.crop = crop));

export function setAspect(aspect: string): void {
  const p = currentPhoto();
  if (p) setCrop(withAspect(p.a, aspect, p.W, p.H));
}

/** A live straighten change (the slider's gesture commits it). */
export function angleCrop(angle: number): Crop | null {
  const p = currentPhoto();
  return p ? withAngle(p.a, angle, p.W, p.H) : null;
}

export const FULL_CROP: Crop = { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" };

export function resetCrop(): void {
  commitEdit((r) => void (r.crop = { ...FULL_CROP }));
}

export function turn(by: 1 | -1): void {
  commitEdit((r) => void (r.rotate = (((r.rotate + by) % 4) + 4) % 4));
}

export function flip(): void {
  commitEdit((r) => void (r.flipH = !r.flipH));
}

// ---- AI crop ------------------------------------------------------------------------------

export async function runAiCrop(): Promise<void> {
  const p = currentPhoto();
  if (!p) return say("사진을 먼저 선택하세요");
  say("AI 크롭: 피사체 찾는 중…");
  try {
    const preview = await api.thumbBytes(realPath(p.path), 1600);
    const [sal, faces] = await Promise.all([api.aiSaliency(preview), api.aiFaces(preview)]);
    const faceBoxes: Box[] = boxesOf(faces);
    const now = currentPhoto();
    if (!now || now.path !== p.path) return;
    const crop = aiCrop(now.a, now.W, now.H, boxesOf(sal), faceBoxes);
    if (!crop) return say("AI 크롭: 뚜렷한 피사체를 찾지 못했어요");
    setCrop(crop);
    say(faceBoxes.length ? "AI 크롭: 얼굴을 위쪽 1/3에 두고 피사체에 맞춰 잘랐어요 (⌘Z 되돌리기)" : "AI 크롭: 피사체에 맞춰 잘랐어요 (⌘Z 되돌리기)");
  } catch (e) {
    say(`AI 크롭 실패: ${message(e)}`);
  }
}

// ---- automatic levelling ------------------------------------------------------------------

/** The horizon tilt of a photo developed with `record`, through a 1024-pixel render. */
async function horizonOf(path: string, record: Adjust): Promise<number | null> {
  const [shot] = await renderForPrint([path], 1024, undefined, () => record);
  const reply = (await api.aiHorizon(await encodeJpeg(shot.rgb, shot.w, shot.h, 0.9))) as { angle?: unknown } | null;
  const angle = reply && typeof reply === "object" ? reply.angle : null;
  return typeof angle === "number" && Number.isFinite(angle) ? angle : null;
}

/** Levels the current photo's horizon; resolves to the chosen angle. */
export async function levelCurrent(): Promise<number> {
  const p = currentPhoto();
  if (!p) throw new Error("사진을 먼저 선택하세요");
  return autoLevel(p.a, p.W, p.H, {
    measure: (record) => horizonOf(p.path, record),
    commit: (crop) => {
      if (useStore.getState().current === p.path) setCrop(crop);
    },
  });
}

export async function runAutoLevel(): Promise<void> {
  try {
    const angle = await levelCurrent();
    say(`자동 수평 ${angle.toFixed(2)}°`);
  } catch (e) {
    say(message(e));
  }
}

/** Levels every selected photo in turn, each made current, the selection kept. */
export async function autoLevelSelected(): Promise<void> {
  const s = useStore.getState();
  const list = s.selected.length ? [...s.selected] : s.current ? [s.current] : [];
  let done = 0;
  let failed = 0;
  for (const [i, path] of list.entries()) {
    say(`자동 수평 ${i + 1}/${list.length}…`);
    await useStore.getState().setCurrent(path, "keep");
    try {
      await levelCurrent();
      done++;
    } catch {
      failed++;
    }
  }
  say(failed ? `${done}장 수평을 맞췄어요 · ${failed}장은 수평선을 찾지 못했어요` : `${done}장 수평을 맞췄어요`);
}
