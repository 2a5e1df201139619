// The eraser worker: inpaints a picture's hole off the page's thread and hands the pixels back
// with their buffer transferred.

import { inpaint, seeded, type Picture } from "./eraser";

interface Job {
  id: number;
  pic: Picture;
  hole: Uint8Array;
  seed: number;
}

const scope = self as unknown as { onmessage: ((e: MessageEvent<Job>) => void) | null; postMessage: (m: unknown, t: Transferable[]) => void };

scope.onmessage = (e) => {
  const { id, pic, hole, seed } = e.data;
  const out = inpaint(pic, hole, { random: seeded(seed) });
  scope.postMessage({ id, pic: out }, [out.rgb.buffer as ArrayBuffer]);
};
