// Automatic skin hue: the faces of the photo give the median hue of their skin pixels.

import { api } from "../core/api";
import type { Adjust } from "../develop/adjust";
import { encodeJpeg } from "../export/jpeg";
import { renderForPrint } from "../export/renderForPrint";
import { useStore } from "../store";
import { commitEdit } from "./edit";
import { hueOf } from "./toneMath";

export interface FaceBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

const num = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The boxes of a finder's reply that have all four numbers (and, with `conf`, that too). */
export function boxesOf(reply: unknown): (FaceBox & { conf?: number })[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter((b): b is FaceBox & { conf?: number } => !!b && typeof b === "object" && num(b.x) && num(b.y) && num(b.w) && num(b.h) && b.w > 0 && b.h > 0);
}

export const NO_FACE = "사진에서 얼굴을 찾지 못했어요";
export const NO_SKIN = "얼굴에서 피부색을 읽지 못했어요";

/** The median skin hue (0..359) inside the faces of an 8-bit RGB image, or the reason there is none. */
export function skinHueOf(rgb: Uint8Array, w: number, h: number, faces: readonly FaceBox[]): { hue: number } | { error: string } {
  if (!faces.length) return { error: NO_FACE };
  const hues: number[] = [];
  for (const f of faces) {
    const x0 = Math.max(0, Math.floor((f.x + 0.2 * f.w) * w));
    const x1 = Math.min(w, Math.ceil((f.x + 0.8 * f.w) * w));
    const y0 = Math.max(0, Math.floor((f.y + 0.15 * f.h) * h));
    const y1 = Math.min(h, Math.ceil((f.y + 0.85 * f.h) * h));
    for (let y = y0; y < y1; y++) {
      for (let x = x0; x < x1; x++) {
        const i = (y * w + x) * 3;
        const r = rgb[i];
        const g = rgb[i + 1];
        const b = rgb[i + 2];
        const mx = Math.max(r, g, b);
        if (mx - Math.min(r, g, b) < 18 || mx < 60 || mx > 250 || r < mx) continue;
        let hue = hueOf([r, g, b]);
        if (hue > 300) hue -= 360;
        if (hue >= -20 && hue <= 60) hues.push(hue);
      }
    }
  }
  if (hues.length < 50) return { error: NO_SKIN };
  hues.sort((a, b) => a - b);
  const mid = hues.length >> 1;
  const median = hues.length % 2 ? hues[mid] : (hues[mid - 1] + hues[mid]) / 2;
  return { hue: ((Math.round(median) % 360) + 360) % 360 };
}

/** The record as the face finder should see it: no layers or spots, no skin shifts, the whole frame. */
export function sourceLike(a: Adjust): Adjust {
  return {
    ...a,
    layers: [],
    spots: [],
    fills: [],
    crop: { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" },
    rotate: 0,
    flipH: false,
    keystone: { ...a.keystone, v: 0, h: 0 },
    skin: { ...a.skin, dHue: 0, dSat: 0, dLum: 0, uniHue: 0, uniSat: 0, uniLum: 0 },
  };
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Finds the faces of the current photo and sets the skin hue from them; the status says how it went. */
export async function autoSkinHue(): Promise<void> {
  const s = useStore.getState();
  const path = s.current;
  if (!path) return s.say("사진을 먼저 선택하세요");
  try {
    const [shot] = await renderForPrint([path], 1200, undefined, sourceLike);
    const faces = boxesOf(await api.aiFaces(await encodeJpeg(shot.rgb, shot.w, shot.h, 0.92)));
    const got = skinHueOf(shot.rgb, shot.w, shot.h, faces);
    if ("error" in got) return useStore.getState().say(got.error);
    if (useStore.getState().current !== path) return;
    commitEdit((a) => void (a.skin = { ...a.skin, hue: got.hue }));
    useStore.getState().say(`얼굴 피부색 ${got.hue}°로 맞췄어요`);
  } catch (e) {
    useStore.getState().say(message(e));
  }
}
