// The White Balance section: as shot, presets, automatic and face white balance, the picker,
// and temperature and tint on our own scale or on the Capture One scale of a camera look.

import { useEffect, useState } from "react";
import { c1KelvinToOwn, ownToC1Kelvin, validWbMap, asShotTT, SKIN_TONES, WB_PRESETS, type TempTint, type WbMap } from "../../colour/wb";
import { applyAutoWb } from "../../colour/tools";
import { runFaceWb } from "../../colour";
import { PROFILES_EVENT, profiles } from "../../colour/profiles";
import type { ContextItem } from "../../frame/contextMenu";
import { useLang } from "../../i18n";
import { currentInfo, shownAdjust, useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { beginGesture, commitEdit, endGesture, liveEdit } from "../edit";
import { ButtonIcon } from "../icons";
import { Section } from "../Section";

const RESET = ["wb"] as const;
const KELVIN_TRACK = "linear-gradient(90deg,#4a4ae0,#9a9ab0 50%,#d8d040)";
const TINT_TRACK = "linear-gradient(90deg,#3fbf5a,#9aa09a 50%,#d84bd0)";
const whole = (v: number) => String(Math.round(v));
const oneDecimal = (v: number) => (Math.round(v * 10) / 10).toFixed(1);

/** Redraws when the profiles a photo can use change (a look table arrived or was dropped). */
export function useProfilesChanged(): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    const bump = () => setN((v) => v + 1);
    window.addEventListener(PROFILES_EVENT, bump);
    return () => window.removeEventListener(PROFILES_EVENT, bump);
  }, []);
  return n;
}

/** The camera's own pair of the current photo (5500 and 0 while its Info is missing). */
function useAsShot(): TempTint {
  const path = useStore((s) => s.current);
  const info = useStore((s) => currentInfo(s));
  return path && info ? asShotTT(path, info) : { temp: 5500, tint: 0 };
}

function setCustom(temp: number, tint: number): void {
  liveEdit((a) => void (a.wb = { mode: "custom", temp, tint }));
}

function wbMenuItems(): ContextItem[] {
  const s = useStore.getState();
  const choose = (id: string | null) => useStore.setState({ wbSkin: id, tool: "wb" });
  return [
    { heading: "스포이드 기준" },
    { label: "회색 (중립)", after: s.wbSkin == null ? "✓" : undefined, run: () => choose(null) },
    ...SKIN_TONES.map((t) => ({ label: t.name, after: s.wbSkin === t.id ? "✓" : undefined, run: () => choose(t.id) })),
    "sep" as const,
    { label: "얼굴로 자동 (피부색 기준)", run: () => runFaceWb() },
  ];
}

export function WhiteBalanceSection() {
  useLang((s) => s.lang);
  useProfilesChanged();
  const wb = useStore((s) => shownAdjust(s)?.wb ?? null);
  const profile = useStore((s) => shownAdjust(s)?.profile ?? null);
  const tool = useStore((s) => s.tool);
  const skin = useStore((s) => s.wbSkin);
  const shot = useAsShot();
  const custom = wb?.mode === "custom";
  const own: TempTint = custom && wb ? { temp: wb.temp, tint: wb.tint } : shot;
  const map: WbMap | null = profile?.startsWith("hvc1:") ? validWbMap(profiles.cachedProfile(profile)?.wbMap) : null;

  const onMode = (v: string) => {
    if (v === "auto") return applyAutoWb();
    if (v === "asShot") return commitEdit((a) => void (a.wb = { mode: "asShot", temp: shot.temp, tint: shot.tint }));
    const p = WB_PRESETS.find((x) => x.name === v);
    if (p) commitEdit((a) => void (a.wb = { mode: "custom", temp: p.temp, tint: p.tint }));
  };
  const pickTitle = skin ? "화이트 밸런스 스포이드 — 피부색 기준 (W)" : "화이트 밸런스 스포이드 — 회색 기준 (W)";

  let sliders;
  if (map) {
    const c1 = ownToC1Kelvin(map, own.temp, own.tint);
    const c1Shot = ownToC1Kelvin(map, shot.temp, shot.tint);
    sliders = (
      <>
        <Slider label="Kelvin" value={c1.kelvin} min={2000} max={12000} step={10} def={c1Shot.kelvin} fmt={whole} track={KELVIN_TRACK}
          onBegin={beginGesture} onCommit={endGesture} onChange={(k) => { const o = c1KelvinToOwn(map, k, c1.tint); setCustom(o.temp, o.tint); }} />
        <Slider label="Tint" value={c1.tint} min={-50} max={50} step={0.1} def={c1Shot.tint} fmt={oneDecimal} track={TINT_TRACK}
          onBegin={beginGesture} onCommit={endGesture} onChange={(t) => { const o = c1KelvinToOwn(map, c1.kelvin, t); setCustom(o.temp, o.tint); }} />
      </>
    );
  } else {
    sliders = (
      <>
        <Slider label="Kelvin" value={own.temp} min={2000} max={12000} step={10} def={shot.temp} fmt={whole} track={KELVIN_TRACK}
          onBegin={beginGesture} onCommit={endGesture} onChange={(t) => setCustom(t, own.tint)} />
        <Slider label="Tint" value={own.tint} min={-100} max={100} step={0.5} def={shot.tint} track={TINT_TRACK}
          onBegin={beginGesture} onCommit={endGesture} onChange={(t) => setCustom(own.temp, t)} />
      </>
    );
  }

  return (
    <Section title="White Balance" id="wb" reset={RESET} auto={{ title: "자동 화이트 밸런스 (사진의 무채색 영역 기준)", run: applyAutoWb }} more={wbMenuItems}>
      <div className="hv-method wb-mode">
        <span>모드</span>
        <select value={custom ? "custom" : "asShot"} onChange={(e) => onMode(e.target.value)}>
          <option value="asShot">As Shot</option>
          <option value="custom">Custom</option>
          <option value="auto">Auto</option>
          {WB_PRESETS.map((p) => (
            <option key={p.name} value={p.name}>
              {p.name}
            </option>
          ))}
        </select>
        <button className={`hbtn${tool === "wb" ? " on" : ""}`} title={pickTitle} onClick={() => useStore.setState({ tool: tool === "wb" ? "hand" : "wb" })}>
          <ButtonIcon name="pick" />
        </button>
      </div>
      {sliders}
    </Section>
  );
}
