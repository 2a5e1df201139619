// The Curve section: channel buttons, the curve editor with the channel's histogram, the
// read-out of the hovered point and the curve-point picker.

import { useState } from "react";
import type { Curves, Point } from "../../develop/adjust";
import { useLang } from "../../i18n";
import { CurveEditor, type CurveChannel } from "../controls/CurveEditor";
import { useHistogramFeed, useWantHistogram } from "../histogramFeed";
import { Section } from "../Section";
import { ChannelButtons, PickButton, useEditorGesture, useShown, useWidth } from "./common";

const CHANNELS = [
  { v: "master", label: "RGB" },
  { v: "luma", label: "루마" },
  { v: "r", label: "레드" },
  { v: "g", label: "그린" },
  { v: "b", label: "블루" },
] as const;

const IDENTITY: Point[] = [
  { x: 0, y: 0 },
  { x: 1, y: 1 },
];

const TAB_BODY_PAD = 26;
const MIN_SIZE = 200;

export function CurveSection() {
  useLang((s) => s.lang);
  useWantHistogram();
  const [ch, setCh] = useState<CurveChannel>("master");
  const [hover, setHover] = useState<{ x: number; y: number } | null>(null);
  const points = useShown((a) => a.curves?.[ch] ?? IDENTITY) ?? IDENTITY;
  const ownTone = useShown((a) => a.toneModel === "hv") ?? false;
  const hist = useHistogramFeed((s) => s.data);
  const [box, width] = useWidth();
  const size = Math.max(MIN_SIZE, Math.floor((width || 340) - TAB_BODY_PAD));
  const drag = useEditorGesture();
  const shown = (v: number | undefined) => (v === undefined ? "--" : String(Math.round(v * 255)));
  return (
    <Section title="Curve" id="curve" reset={["curves"]}>
      <div className="sec-row">
        <ChannelButtons<CurveChannel> options={CHANNELS} value={ch} onChange={setCh} />
        <PickButton target="curve" channel={ch} title="사진에서 커브 점 찍기 (U) — 클릭한 곳의 밝기에 점을 넣어요">
          ⊕
        </PickButton>
      </div>
      <div className="sec-editor" ref={box}>
        <CurveEditor
          points={points}
          channel={ch}
          hist={hist}
          rgb
          pchip={!ownTone}
          size={size}
          onHover={setHover}
          onChange={(p) => drag.change((a) => void (a.curves = { ...a.curves, [ch]: p } as Curves))}
          onCommit={drag.end}
        />
      </div>
      <div className="sec-row sec-readout">
        <span>입력: {shown(hover?.x)}</span>
        <span>출력: {shown(hover?.y)}</span>
      </div>
    </Section>
  );
}
