// The colour picks of the tone and colour sections: the haze tone, the skin hue and a new
// colour range of the colour editor.

import type { ToolClick, ToolHandlers } from "../../../develop/renderer";
import { currentAdjust, useStore } from "../../../store";
import { commitEdit } from "../../../panels/edit";
import { addColorRange, hazeToneOf, hueOf, NEAR_GREY, spreadOf } from "../../../panels/toneMath";

export const GREY_PICK = "회색에 가까운 색은 고를 수 없어요. 색이 있는 곳을 클릭하세요.";

const say = (t: string) => useStore.getState().say(t);

/** The hue of a picked colour, or null (with the refusal said) for a near-grey one. */
function pickedHue(c: ToolClick): number | null {
  if (!c.rgb) return null;
  if (spreadOf(c.rgb) < NEAR_GREY) {
    say(GREY_PICK);
    return null;
  }
  return hueOf(c.rgb);
}

export function hazePick(c: ToolClick): boolean {
  const a = currentAdjust();
  if (!a) return true;
  const rgb = c.renderer.probe(c.x, c.y, { ...a, dehaze: 0 });
  if (!rgb) return true;
  const tone = hazeToneOf(rgb);
  commitEdit((r) => {
    r.dehazeTone = tone;
    if (r.dehaze === 0) r.dehaze = 30;
  });
  say("안개 색을 골랐어요");
  return true;
}

export function skinPick(c: ToolClick): boolean {
  const hue = pickedHue(c);
  if (hue === null) return false;
  const h = Math.round(hue) % 360;
  commitEdit((a) => void (a.skin = { ...a.skin, hue: h }));
  say(`피부색 ${h}°를 골랐어요`);
  return true;
}

export function editorPick(c: ToolClick): boolean {
  const hue = pickedHue(c);
  if (hue === null) return false;
  const made: { index?: number; error?: string } = {};
  commitEdit((a) => Object.assign(made, addColorRange(a, hue)));
  if (made.error) {
    say(made.error);
    return true;
  }
  useStore.setState({ activeRange: made.index ?? null });
  return true;
}

export function installColourPicks(h: ToolHandlers): () => void {
  const offs = [h.registerPick("hazeTone", hazePick), h.registerPick("skin", skinPick), h.registerPick("editor", editorPick)];
  return () => offs.forEach((f) => f());
}
