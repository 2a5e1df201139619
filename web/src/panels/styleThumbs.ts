// Small pictures of the current photo under each style, made one at a time on the shared
// off-screen renderer. A newer pass (another photo, record or style list) cancels the older one.

import { useEffect, useState } from "react";
import { api } from "../core/api";
import type { Adjust } from "../develop/adjust";
import { fitLongEdge, withOffscreen } from "../develop/renderer";
import { mergeStyle, type Style } from "../develop/styles";
import { encodeJpeg } from "../export/jpeg";
import { realPath, useStore } from "../store";

export const STYLE_THUMB_EDGE = 168;
const WAIT_MS = 450;

let pass = 0;
const revokeLater = (url: string) => setTimeout(() => URL.revokeObjectURL(url), 2000);

async function renderPass(me: number, address: string, record: Adjust, styles: readonly Style[], put: (name: string, url: string) => void): Promise<void> {
  const frame = await api.decode(address, true);
  for (const st of styles) {
    if (me !== pass) return;
    const s = useStore.getState();
    const info = s.infos[realPath(address)] ?? frame.info;
    const lens = s.lenses[address] ?? s.lenses[realPath(address)] ?? null;
    const adjust = mergeStyle(record, st.adjust);
    const px = await withOffscreen((r) => {
      r.setSource(frame);
      r.prepare({ adjust, info, fullW: info.width, fullH: info.height, lens });
      const size = r.outputSize();
      if (!size) throw new Error("no photo to render");
      const { w, h } = fitLongEdge(size.w, size.h, STYLE_THUMB_EDGE);
      return { w, h, rgb: r.renderPixels(w, h, "srgb", 8) as Uint8Array };
    });
    if (me !== pass) return;
    const jpeg = await encodeJpeg(px.rgb, px.w, px.h, 0.85);
    put(st.name, URL.createObjectURL(new Blob([jpeg as Uint8Array<ArrayBuffer>], { type: "image/jpeg" })));
  }
}

/** Thumbnails by style name for the current photo and record; an empty map until they come. */
export function useStyleThumbs(styles: readonly Style[]): Record<string, string> {
  const current = useStore((s) => s.current);
  const record = useStore((s) => (s.current ? (s.sidecars[s.current]?.adjust ?? null) : null));
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  useEffect(() => {
    if (!current || !record) return;
    const me = ++pass;
    const timer = setTimeout(() => {
      // A failed render stops the pass; the tiles keep their older pictures or their names.
      void renderPass(me, current, record, styles, (name, url) =>
        setThumbs((t) => {
          if (t[name]) revokeLater(t[name]);
          return { ...t, [name]: url };
        }),
      ).catch(() => undefined);
    }, WAIT_MS);
    return () => {
      clearTimeout(timer);
      if (pass === me) pass++;
    };
  }, [current, record, styles]);
  useEffect(() => () => setThumbs((t) => (Object.values(t).forEach(revokeLater), {})), []);
  return thumbs;
}
