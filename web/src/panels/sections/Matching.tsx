// The sections that make a series look alike: Match Look (curve, wheels and saturation from a
// reference photo), Smart Adjustments (exposure and white balance from the photo on screen)
// and Normalize (one picked colour made to match a stored target).

import { useState } from "react";
import { matchLookTo, useLookRef } from "../../colour/lookMatch";
import { matchExposureWb, normTargetOf } from "../../colour/normalize";
import { shownText } from "../../frame/keys";
import { tr, useLang } from "../../i18n";
import { useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { Toggle } from "../controls/Small";
import { Section } from "../Section";
import { pickActive, togglePick } from "./common";

const fileOf = (address: string) => {
  const hash = address.lastIndexOf("#");
  const base = (hash > 0 ? address.slice(0, hash) : address).split("/").pop() ?? address;
  return hash > 0 ? `${base} ${tr("(변형)")}` : base;
};
const one = (v: number) => v.toFixed(1);
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The Match Look targets: the selection when it holds the current photo, else the current photo; never the reference. */
export function lookTargets(current: string | null, selected: readonly string[], ref: string | null): string[] {
  const base = current && selected.includes(current) ? [...selected] : current ? [current] : [];
  return base.filter((p) => p !== ref);
}

/**
 * Matches the Match Look targets (or the given photos) to the reference and reports; the
 * result line, or null.
 */
export async function matchLookNow(progress: (i: number, n: number) => void = () => undefined, photos?: readonly string[]): Promise<string | null> {
  const { ref, strength, tone, color } = useLookRef.getState();
  const s = useStore.getState();
  const targets = photos ? photos.filter((p) => p !== ref) : lookTargets(s.current, s.selected, ref);
  if (!ref) {
    s.say("먼저 참조 사진을 정하세요");
    return null;
  }
  if (!targets.length || (!tone && !color)) return null;
  try {
    const out = await matchLookTo(ref, targets, { tone, color, strength }, progress);
    const mean = (f: (r: (typeof out)[number]) => number) => out.reduce((sum, r) => sum + f(r), 0) / Math.max(1, out.length);
    const text = `${out.length}${tr("장 맞춤 · 톤 차이")} ${one(mean((r) => r.before.tone))} → ${one(mean((r) => r.after.tone))} ${tr("· 색 차이")} ${one(mean((r) => r.before.cast))} → ${one(mean((r) => r.after.cast))}`;
    useStore.getState().say(`${tr("룩 맞추기:")} ${text} ${shownText("(⌘Z 되돌리기)")}`);
    return text;
  } catch (e) {
    useStore.getState().say(errorText(e));
    return null;
  }
}

export function MatchLookSection() {
  useLang((s) => s.lang);
  const { ref, strength, tone, color } = useLookRef();
  const current = useStore((s) => s.current);
  const selected = useStore((s) => s.selected);
  const [progress, setProgress] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  const targets = lookTargets(current, selected, ref);
  const run = async () => {
    setProgress("");
    setResult(await matchLookNow((i, n) => setProgress(`${i}/${n}`)));
    setProgress(null);
  };
  const label =
    progress !== null ? `${tr("맞추는 중")} ${progress}` : !ref ? "먼저 참조 사진을 정하세요" : targets.length > 1 ? `${tr("선택한")} ${targets.length}${tr("장을 참조에 맞추기")}` : "이 사진을 참조에 맞추기";
  return (
    <Section title="Match Look" id="matchlook" defaultOpen={!!ref}>
      <div className="sec-text">참조 사진의 밝기 분포·색감(섀도·중간·하이라이트)·채도를 재서, 커브·컬러 밸런스·채도로 맞춰요.</div>
      <div className="sec-row match-ref">
        <span data-notr="">{`${tr("참조:")} ${ref ? fileOf(ref) : tr("없음")}`}</span>
        <button disabled={!current || current === ref} onClick={() => useLookRef.setState({ ref: current })}>
          지금 사진을 참조로
        </button>
        {ref && current !== ref ? <button onClick={() => void useStore.getState().setCurrent(ref, "keep")}>보기</button> : null}
      </div>
      <Toggle label="톤 (루마 커브)" value={tone} onChange={(v) => useLookRef.setState({ tone: v })} />
      <Toggle label="색 (컬러 밸런스·채도)" value={color} onChange={(v) => useLookRef.setState({ color: v })} />
      <Slider label="강도" value={strength} min={0} max={100} def={100} fmt={(v) => `${Math.round(v)}%`} onChange={(v) => useLookRef.setState({ strength: v })} />
      <button className="sec-wide-btn" data-testid="matchlook-run" disabled={!ref || !targets.length || (!tone && !color) || progress !== null} onClick={() => void run()}>
        <span data-notr="">{tr(label)}</span>
      </button>
      {result ? (
        <div className="sec-note" data-notr="">
          {result}
        </div>
      ) : null}
    </Section>
  );
}

export function SmartSection() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const selected = useStore((s) => s.selected);
  const [opts, setOpts] = useState({ exposure: true, wb: true, faces: true });
  const [progress, setProgress] = useState<string | null>(null);
  const others = current ? selected.filter((p) => p !== current) : [];
  const run = async () => {
    if (!current) return;
    setProgress("");
    try {
      await matchExposureWb(current, others, opts, (i, n) => setProgress(`${i}/${n}`));
    } catch (e) {
      useStore.getState().say(errorText(e));
    } finally {
      setProgress(null);
    }
  };
  return (
    <Section title="Smart Adjustments" id="smart" defaultOpen={false}>
      <div className="sec-text">지금 보고 있는 사진을 기준으로, 선택한 다른 사진들의 밝기와 색을 맞춰요.</div>
      <Toggle label="노출 맞추기" value={opts.exposure} onChange={(v) => setOpts({ ...opts, exposure: v })} />
      <Toggle label="화이트 밸런스 맞추기" value={opts.wb} onChange={(v) => setOpts({ ...opts, wb: v })} />
      <Toggle label="얼굴 기준 (얼굴이 있으면 피부로 맞춰요)" value={opts.faces} onChange={(v) => setOpts({ ...opts, faces: v })} />
      <button className="sec-wide-btn" disabled={!others.length || (!opts.exposure && !opts.wb) || progress !== null} onClick={() => void run()}>
        <span data-notr="">{progress !== null ? `${tr("맞추는 중")} ${progress}` : `${tr("선택한")} ${others.length}${tr("장 맞추기")}`}</span>
      </button>
    </Section>
  );
}

export function NormalizeSection() {
  useLang((s) => s.lang);
  const target = useStore((s) => normTargetOf(s.normTarget));
  const opts = useStore((s) => s.normOpts);
  const all = useStore((s) => s.normAll);
  const picking = useStore((s) => pickActive(s, "normPick"));
  const applying = useStore((s) => pickActive(s, "normApply"));
  const values = target ? target.rgb.map((v) => Math.round(v * 255)).join(" / ") : null;
  const swatch = target ? `rgb(${target.rgb.map((v) => Math.round(v * 255)).join(",")})` : "transparent";
  return (
    <Section title="Normalize" id="normalize" defaultOpen={!!target}>
      <div className="sec-text">한 사진에서 기준 색(피부, 회색 카드, 제품 색…)을 고르고, 다른 사진에서 같은 곳을 클릭하면 그 점의 색과 밝기가 기준과 같아지도록 화이트 밸런스와 노출을 맞춰요.</div>
      <div className="sec-row norm-row">
        <span className="norm-swatch" style={{ background: swatch }} title={values ?? "기준 색 없음"} data-notr={values ? "" : undefined} />
        <button className={picking ? "on" : undefined} onClick={() => togglePick("normPick", "기준이 될 색을 사진에서 클릭하세요")}>
          <span aria-hidden="true">◎ </span>
          <span>기준 색 고르기</span>
        </button>
        <button className={applying ? "on" : undefined} disabled={!target || (!opts.wb && !opts.exposure)} onClick={() => togglePick("normApply", "기준과 같은 대상을 이 사진에서 클릭하세요")}>
          <span aria-hidden="true">✓ </span>
          <span>맞추기</span>
        </button>
      </div>
      <Toggle label="색 (화이트 밸런스)" value={opts.wb} onChange={(v) => useStore.setState({ normOpts: { ...opts, wb: v } })} />
      <Toggle label="밝기 (노출)" value={opts.exposure} onChange={(v) => useStore.setState({ normOpts: { ...opts, exposure: v } })} />
      <Toggle label="선택한 사진도 같은 위치에서 맞추기 (같은 구도 연속 컷)" value={all} onChange={(v) => useStore.setState({ normAll: v })} />
    </Section>
  );
}
