// Quick look: in the grid, holding the space bar shows the current photo large (its edited
// preview when it is adjusted, else its 1600-pixel thumbnail) until the key is released.

import { useEffect, useState } from "react";
import { api } from "../../core/api";
import { basePath, isAdjusted } from "../../library/browse";
import { useStore } from "../../store";
import { fileName } from "../../store/address";
import { editedThumb } from "./edited";

const inField = (t: EventTarget | null) => t instanceof HTMLElement && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));

/** The big picture of a photo for quick look: the edited preview, else the 1600-pixel thumbnail. */
async function bigPicture(path: string): Promise<string> {
  const rec = useStore.getState().sidecars[path];
  if (rec && isAdjusted(rec.adjust)) {
    const url = await editedThumb(path).catch(() => null);
    if (url) return url;
  }
  return URL.createObjectURL(new Blob([(await api.thumbBytes(basePath(path), 1600)) as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));
}

export function QuickLook() {
  const grid = useStore((s) => s.grid);
  const current = useStore((s) => s.current);
  const rating = useStore((s) => (s.current ? (s.sidecars[s.current]?.meta?.rating ?? 0) : 0));
  const [held, setHeld] = useState(false);
  const [pic, setPic] = useState<{ path: string; url: string } | null>(null);

  useEffect(() => {
    if (!grid) return;
    const down = (e: KeyboardEvent) => {
      if (e.key !== " " || e.repeat || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || inField(e.target)) return;
      e.preventDefault();
      setHeld(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === " ") setHeld(false);
    };
    const leave = () => setHeld(false);
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    window.addEventListener("blur", leave);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
      window.removeEventListener("blur", leave);
      setHeld(false);
    };
  }, [grid]);

  useEffect(() => {
    if (!held || !current) return;
    let live = true;
    let made: string | null = null;
    void bigPicture(current)
      .then((url) => {
        made = url;
        if (live) setPic({ path: current, url });
      })
      .catch(() => undefined);
    return () => {
      live = false;
      // Each picture asked for here is a URL of its own.
      const u = made;
      if (u) setTimeout(() => URL.revokeObjectURL(u), 2000);
    };
  }, [held, current]);

  if (!held || !current) return null;
  const shown = pic && pic.path === current ? pic.url : null;
  return (
    <div className="quicklook">
      {shown ? <img src={shown} alt="" /> : <div className="ql-loading">불러오는 중…</div>}
      <div className="ql-caption">
        <span data-notr="">{fileName(current)}</span> {"★".repeat(rating)}
        <span> · Space를 떼면 그리드로 · ←→ 다른 사진</span>
      </div>
    </div>
  );
}
