// A photo's thumbnail as an object URL, asked for once its element is in view (at once when
// no element is given), and given back when the element goes.

import { useEffect, useState, type RefObject } from "react";
import { api } from "../../core/api";

export function useThumb(path: string | null, size: number, box?: RefObject<HTMLElement | null>): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    let made: string | null = null;
    const load = () =>
      void api.thumbUrl(path, size).then(
        (u) => {
          made = u;
          if (live) setUrl(u);
          else URL.revokeObjectURL(u);
        },
        () => undefined,
      );
    const el = box?.current;
    let seen: IntersectionObserver | null = null;
    if (el && typeof IntersectionObserver === "function") {
      seen = new IntersectionObserver((entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        seen?.disconnect();
        load();
      });
      seen.observe(el);
    } else load();
    return () => {
      live = false;
      seen?.disconnect();
      if (made) URL.revokeObjectURL(made);
    };
  }, [path, size, box]);
  return url;
}
