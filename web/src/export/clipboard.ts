// The current photo, developed as seen, onto the system clipboard as a PNG image.

import { api } from "../core/api";
import { useStore } from "../store";
import { encodePng } from "./jpeg";
import { renderForPrint } from "./renderForPrint";

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

/** Copies one developed photo (default: the current one) at the long edge to the clipboard. */
export async function copyRenderedImage(address: string | null = useStore.getState().current, longEdge = 2048): Promise<void> {
  if (!address) return;
  const say = useStore.getState().say;
  say("이미지를 클립보드에 복사하는 중…");
  try {
    let size = { w: 0, h: 0 };
    const png = renderForPrint([address], longEdge).then(([shot]) => {
      size = { w: shot.w, h: shot.h };
      return encodePng(shot.rgb, shot.w, shot.h);
    });
    try {
      if (typeof ClipboardItem === "undefined" || !navigator.clipboard?.write) throw new Error("no image clipboard");
      // The clipboard write starts now, inside the user's gesture, with the PNG still on its way.
      await navigator.clipboard.write([new ClipboardItem({ "image/png": png })]);
    } catch {
      // A web view that refuses images on its clipboard: the display's clipboard program takes
      // the PNG (a failed render fails here again, with its own message).
      await api.copyImage(new Uint8Array(await (await png).arrayBuffer()));
    }
    say(`보정된 이미지를 클립보드에 복사했어요 (${size.w}×${size.h})`);
  } catch (e) {
    say(`이미지를 복사하지 못했어요: ${message(e)}`);
  }
}
