// A slider bound to a dotted field of the current photo's record: live changes while it
// moves, one undo step when the gesture ends.

import { shownAdjust, useStore } from "../../store";
import { boundDef, boundDefault, CLIP_PEEK } from "../bound";
import { beginGesture, endGesture, setFieldLive } from "../edit";
import { getPath } from "../paths";
import { Slider } from "./Slider";

export interface BoundSliderProps {
  k: string;
  label?: string;
  min?: number;
  max?: number;
  step?: number;
  def?: number;
  fmt?: (v: number) => string;
  track?: string;
}

export function BoundSlider({ k, label, min, max, step, def, fmt, track }: BoundSliderProps) {
  const table = boundDef(k);
  const fallback = def ?? boundDefault(k);
  const raw = useStore((s) => getPath(shownAdjust(s), k));
  const value = typeof raw === "number" && Number.isFinite(raw) ? raw : fallback;
  return (
    <Slider
      label={label ?? table?.label ?? k}
      value={value}
      min={min ?? table?.min ?? 0}
      max={max ?? table?.max ?? 100}
      step={step ?? table?.step ?? 1}
      def={fallback}
      fmt={fmt}
      track={track}
      clipPeek={CLIP_PEEK.has(k)}
      onBegin={beginGesture}
      onChange={(v) => setFieldLive(k, v)}
      onCommit={endGesture}
    />
  );
}
