// The Navigator: the current photo's thumbnail with the part the viewer shows, pressing or
// dragging in it pans the viewer there, and the zoom buttons.

import { useEffect, useRef, useState } from "react";
import { api } from "../../core/api";
import { useLang } from "../../i18n";
import { useStore } from "../../store";
import { useMainViewer } from "../mainViewer";
import { Section } from "../Section";

const ZOOMS = [
  { label: "Fit", zoom: "fit" as const },
  { label: "50%", zoom: 0.5 },
  { label: "100%", zoom: 1 },
  { label: "200%", zoom: 2 },
];
const FOLLOW_MS = 200;

type Rect = { x: number; y: number; w: number; h: number };

export function NavigatorSection() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const viewer = useMainViewer((s) => s.viewer);
  const [url, setUrl] = useState<string | null>(null);
  const [rect, setRect] = useState<Rect | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!current) return setUrl(null);
    let live = true;
    api.thumbUrl(current, 400).then(
      (u) => live && setUrl(u),
      () => live && setUrl(null),
    );
    return () => {
      live = false;
    };
  }, [current]);
  useEffect(() => {
    const follow = () => {
      const v = viewer?.nav.visible();
      const whole = !v || (v.x <= 0.001 && v.y <= 0.001 && v.w >= 0.999 && v.h >= 0.999);
      setRect((r) => (whole ? null : r && r.x === v.x && r.y === v.y && r.w === v.w && r.h === v.h ? r : v));
    };
    follow();
    const t = setInterval(follow, FOLLOW_MS);
    return () => clearInterval(t);
  }, [viewer]);
  const panAt = (e: React.PointerEvent) => {
    const el = box.current;
    if (!el || !viewer) return;
    const r = el.getBoundingClientRect();
    viewer.nav.panTo(Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)), Math.min(1, Math.max(0, (e.clientY - r.top) / r.height)));
  };
  return (
    <Section title="Navigator" id="navigator">
      <div className="nav-wrap">
        <div
          ref={box}
          className="nav-thumb"
          onPointerDown={(e) => {
            e.currentTarget.setPointerCapture?.(e.pointerId);
            panAt(e);
          }}
          onPointerMove={(e) => e.buttons & 1 && panAt(e)}
        >
          {url ? <img src={url} alt="" draggable={false} /> : null}
          {rect ? <div className="nav-rect" style={{ left: `${rect.x * 100}%`, top: `${rect.y * 100}%`, width: `${rect.w * 100}%`, height: `${rect.h * 100}%` }} /> : null}
        </div>
      </div>
      <div className="hv-seg">
        {ZOOMS.map((z) => (
          <button key={z.label} onClick={() => useStore.getState().setView({ zoom: z.zoom })}>
            {z.label}
          </button>
        ))}
      </div>
    </Section>
  );
}
