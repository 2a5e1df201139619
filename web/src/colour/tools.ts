// The white-balance tools on the current photo: the picker, automatic white balance, white
// balance from a face and the layer picker, with what they report.

import { api } from "../core/api";
import type { Info } from "../core/types";
import type { Adjust } from "../develop/adjust";
import { halfToFloat, isRaw, rgbCamOf } from "../develop/renderer/colour";
import type { Rgb, ToolHandlers } from "../develop/renderer";
import { useMainViewer } from "../panels/mainViewer";
import type { ToolClick } from "../develop/renderer/viewer";
import { renderSourcePixels } from "../portrait/sourcePixels";
import { currentInfo, shownAdjust, useStore } from "../store";
import { autoWb, greyMul, mulForSkin, skinTone, SKIN_TONES, solveLayerWb, wbFromMul, type SkinTone, type TempTint } from "./wb";

export const NO_FACE = "사진에서 얼굴을 찾지 못했어요";
export const RAW_ONLY = "RAW 사진에서만 쓸 수 있어요";

const round1 = (v: number) => Math.round(v * 10) / 10;

function commitWb(tt: TempTint): void {
  useStore.getState().update((a) => void (a.wb = { mode: "custom", temp: Math.round(tt.temp), tint: round1(tt.tint) }), { commit: true });
}

/** The picker's click: a grey (or the chosen skin tone) where the user clicked. */
export function pickWb(click: Pick<ToolClick, "x" | "y" | "renderer" | "viewer">): void {
  const s = useStore.getState();
  const path = s.current;
  const info = currentInfo(s);
  if (!path || !info) return;
  const scale = click.viewer.view.scale || 1;
  const radius = Math.max(2, Math.round(4 / (2 * scale)));
  const cam = click.renderer.sampleCam(click.x, click.y, radius);
  const tone = isRaw(info) ? skinTone(s.wbSkin) : undefined;
  const mul = tone ? mulForSkin(cam, tone.rgb, rgbCamOf(info)) : greyMul(cam);
  commitWb(wbFromMul(path, info, mul));
  if (tone) s.say(`${tone.name} 기준으로 화이트 밸런스를 맞췄어요`);
}

/** Automatic white balance of the current photo from its neutral areas. */
export function applyAutoWb(): void {
  const s = useStore.getState();
  const path = s.current;
  const info = currentInfo(s);
  if (!path || !info) return;
  if (!isRaw(info)) {
    s.say("자동 화이트 밸런스는 RAW 사진에서 쓸 수 있어요");
    return;
  }
  // Automatic white balance looks at the photo on screen: the main viewer's camera samples.
  const samples = useMainViewer.getState().viewer?.renderer?.camSamples() ?? null;
  if (!samples) return;
  const r = autoWb(path, info, samples);
  if (!r) {
    s.say("무채색으로 볼 만한 곳을 찾지 못해 촬영 설정을 그대로 뒀어요");
    return;
  }
  const temp = Math.round(r.temp);
  const tint = round1(r.tint);
  commitWb({ temp, tint });
  useStore.getState().say(`자동 화이트 밸런스: ${temp}K, 틴트 ${tint.toFixed(1)} (무채색 영역 ${Math.round(r.share * 100)}% 기준)`);
}

async function jpegOf(w: number, h: number, px: Uint8Array): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(w, h);
  const g = canvas.getContext("2d");
  if (!g) throw new Error("no 2D canvas");
  const img = g.createImageData(w, h);
  for (let i = 0, j = 0; i < w * h; i++, j += 3) img.data.set([px[j], px[j + 1], px[j + 2], 255], i * 4);
  g.putImageData(img, 0, 0);
  const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
  return new Uint8Array(await blob.arrayBuffer());
}

interface Face {
  x: number;
  y: number;
  w: number;
  h: number;
}

const isFace = (v: unknown): v is Face => !!v && typeof v === "object" && ["x", "y", "w", "h"].every((k) => typeof (v as Record<string, unknown>)[k] === "number");

/** The per-channel median of the means of 20 boxes across the lower middle of a face. */
export function faceSkin(face: Face, frame: { width: number; height: number; data: ArrayLike<number> }): Rgb {
  const means: Rgb[] = [];
  for (let j = 0; j < 4; j++) {
    for (let i = 0; i < 5; i++) {
      const x = Math.round((face.x + face.w * (0.28 + 0.11 * i)) * (frame.width - 1));
      const y = Math.round((face.y + face.h * (0.5 + 0.07 * j)) * (frame.height - 1));
      const sum = [0, 0, 0];
      let n = 0;
      for (let dy = -2; dy <= 2; dy++) {
        for (let dx = -2; dx <= 2; dx++) {
          const px = x + dx;
          const py = y + dy;
          if (px < 0 || py < 0 || px >= frame.width || py >= frame.height) continue;
          const o = (py * frame.width + px) * 3;
          for (let c = 0; c < 3; c++) sum[c] += halfToFloat(frame.data[o + c]);
          n++;
        }
      }
      if (n) means.push(sum.map((v) => v / n) as Rgb);
    }
  }
  const median = (c: number) => {
    const l = means.map((m) => m[c]).sort((a, b) => a - b);
    return l.length ? (l[(l.length - 1) >> 1] + l[l.length >> 1]) / 2 : 1;
  };
  return [median(0), median(1), median(2)];
}

/** White balance of a photo from the largest face in it, towards a skin tone ("asian" when none). */
export async function faceWbFor(path: string, toneId: unknown): Promise<TempTint & { tone: string }> {
  const frame = await api.decode(path, true);
  const info: Info = useStore.getState().infos[path] ?? frame.info;
  if (!isRaw(frame.info)) throw new Error(RAW_ONLY);
  const own = useStore.getState().sidecars[path]?.adjust ?? shownAdjust(useStore.getState());
  if (!own) throw new Error(NO_FACE);
  const { w, h, px } = await renderSourcePixels(path, { ...own, layers: [], spots: [] } as Adjust, 1200);
  const reply: unknown = await api.aiFaces(await jpegOf(w, h, px));
  const faces = Array.isArray(reply) ? reply.filter(isFace) : [];
  if (!faces.length) throw new Error(NO_FACE);
  const face = faces.reduce((a, b) => (b.w * b.h > a.w * a.h ? b : a));
  const tone: SkinTone = skinTone(toneId) ?? SKIN_TONES[1];
  const mul = mulForSkin(faceSkin(face, frame), tone.rgb, rgbCamOf(info));
  return { ...wbFromMul(path, info, mul), tone: tone.name };
}

/** Face white balance over the selected photos (or the current one); the text to report. */
export async function faceWbSelected(): Promise<string> {
  const s = useStore.getState();
  const targets = s.selected.length > 1 ? [...s.selected] : s.current ? [s.current] : [];
  const tone = skinTone(s.wbSkin) ?? SKIN_TONES[1];
  let done = 0;
  let failure: unknown = null;
  for (const [i, path] of targets.entries()) {
    if (targets.length > 1) useStore.getState().say(`얼굴 기준 화이트 밸런스 ${i + 1}/${targets.length}`);
    try {
      const r = await faceWbFor(path, s.wbSkin);
      await useStore.getState().applyPreset({ name: "Face WB", adjust: { wb: { mode: "custom", temp: r.temp, tint: r.tint } } }, [path]);
      done++;
    } catch (e) {
      // A missing face is the usual failure; any other one (no vision tool, a failed decode) is what to show.
      if (!failure || (failure instanceof Error && failure.message === NO_FACE)) failure = e;
    }
  }
  if (!done) throw failure instanceof Error && failure.message !== NO_FACE ? failure : new Error(NO_FACE);
  return targets.length > 1 ? `${done}/${targets.length}장 · ${tone.name}` : tone.name;
}

/** The layer picker: the active layer's warmth and tint that make the clicked point neutral. */
export async function pickLayerWb(click: Pick<ToolClick, "x" | "y" | "renderer">): Promise<void> {
  const s = useStore.getState();
  const adjust = shownAdjust(s);
  const id = s.activeLayer;
  const at = adjust?.layers.findIndex((l) => l.id === id) ?? -1;
  if (!adjust || at < 0) return;
  const address = s.current;
  const layer = adjust.layers[at];
  const trial = (temp: number, tint: number) => ({
    ...adjust,
    layers: adjust.layers.map((l, i) => (i === at ? { ...l, enabled: true, opacity: 1, adj: { ...l.adj, temp, tint } } : l)),
  });
  const got = await solveLayerWb((temp, tint) => click.renderer.probeAsync(click.x, click.y, trial(temp, tint)), layer.adj.temp, layer.adj.tint);
  if (!got || useStore.getState().current !== address) return;
  useStore.getState().update((a) => {
    const l = a.layers.find((x) => x.id === id);
    if (l) l.adj = { ...l.adj, temp: got.temp, tint: got.tint };
  }, { commit: true });
}

/** Plugs the picker and the layer picker into a viewer's tools; returns the remover. */
export function installColourTools(h: ToolHandlers): () => void {
  const offWb = h.register("wb", (c) => void pickWb(c));
  const offLayer = h.registerPick("layerWb", (c) => void pickLayerWb(c));
  return () => {
    offWb();
    offLayer();
  };
}
