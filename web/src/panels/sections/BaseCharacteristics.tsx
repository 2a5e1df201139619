// The Base Characteristics section: the camera profile a raw photo develops through, the
// camera's default profile, and the base curve.

import { useEffect, useState, type ComponentType } from "react";
import { create } from "zustand";
import { cameraDefaults } from "../../colour/defaults";
import { hasLook } from "../../colour/looks";
import { profiles, type DcpEntry, type ProfileRecord } from "../../colour/profiles";
import type { Info } from "../../core/types";
import { lookKey } from "../../develop/adjust";
import { baseCurveAt } from "../../develop/renderer/ops/tone";
import { tr, useLang } from "../../i18n";
import { currentInfo, shownAdjust, useStore } from "../../store";
import { settings } from "../../store/settings";
import { commitEdit } from "../edit";
import { Section } from "../Section";
import { useProfilesChanged } from "./WhiteBalance";

const RESET = ["base", "profile"] as const;
const NO_DCP = "이 카메라용 프로파일(.dcp)을 찾지 못했어요. ~/.config/halvane/Profiles 폴더에 넣은 .dcp 파일이 여기에 보여요.";
const BASES = [
  { v: "standard", label: "Film Standard" },
  { v: "contrast", label: "Film High Contrast" },
  { v: "shadow", label: "Film Extra Shadow" },
  { v: "linear", label: "Linear Response" },
] as const;

/** Controls other profile sources add to the section (colour-checker and camera-matching), in order of registration. */
const useBaseSlots = create<{ slots: readonly { id: string; component: ComponentType }[] }>()(() => ({ slots: [] }));

export function registerBaseSlot(id: string, component: ComponentType): () => void {
  const entry = { id, component };
  useBaseSlots.setState((s) => ({ slots: [...s.slots.filter((x) => x.id !== id), entry] }));
  return () => useBaseSlots.setState((s) => ({ slots: s.slots.filter((x) => x !== entry) }));
}

interface Option {
  value: string;
  label: string;
}

interface Sources {
  camera: string;
  options: Option[];
  /** Keys of other cameras' matching profiles. */
  others: Option[];
  dcps: DcpEntry[];
}

type Doc = Record<string, unknown> | null;
const count = (v: unknown, k: string): number => {
  const raw = v && typeof v === "object" ? (v as Record<string, unknown>)[k] : undefined;
  // A trained profile keeps its photo count in `trained.files`; older records keep the number itself.
  const n = Number(raw && typeof raw === "object" ? (raw as { files?: unknown }).files : raw);
  return Number.isFinite(n) ? n : 0;
};
const hasTone = (p: ProfileRecord | null): boolean => Array.isArray(p?.tone) && p.tone.length >= 4;

/** The profile sources of a camera, in the order the select lists them. */
export function profileOptions(info: Pick<Info, "make" | "model" | "look">, docs: { match: Doc; chart: Doc; c1: Doc }, dcps: DcpEntry[]): Omit<Sources, "camera"> {
  const k = lookKey(info);
  const m = `${info.make ?? ""} ${info.model ?? ""}`;
  const film = info.look ? ` · ${info.look}` : "";
  const options: Option[] = [];
  const match = docs.match ?? {};
  // Labels are made of translated pieces around the values, and shown as they are.
  if (match[k]) options.push({ value: "hvmatch:" + k, label: `${tr("Halvane Studio 카메라 매칭")}${film} (${count(match[k], "trained")}${tr("장 학습)")}` });
  if (m !== k && match[m]) options.push({ value: "hvmatch:" + m, label: `${tr("Halvane Studio 카메라 매칭 · 필름 시뮬레이션 구분 없음 (")}${count(match[m], "trained")}${tr("장)")}` });
  const others = Object.keys(match)
    .filter((key) => key !== k && key !== m && !key.startsWith("sweep ") && !key.startsWith("halvane Test"))
    .map((key) => ({ value: "hvmatch:" + key, label: key }));
  const c1 = docs.c1 ?? {};
  const c1Key = c1[k] ? k : c1[m] ? m : hasLook(k) ? k : hasLook(m) ? m : null;
  if (c1Key) {
    const learned = c1[c1Key];
    const trained = learned ? ` ${tr("(Capture One 렌더")} ${count(learned, "trained")}${tr("장에서 학습)")}` : "";
    options.push({ value: "hvc1:" + c1Key, label: `${tr("Capture One 룩")}${c1Key !== m && info.look ? ` · ${info.look}` : ""}${trained}` });
  }
  const chart = (docs.chart ?? {})[m];
  if (chart) {
    const de = chart && typeof chart === "object" ? Number((chart as { chart?: { dE?: unknown; meanDE?: unknown } }).chart?.dE ?? (chart as { chart?: { meanDE?: unknown } }).chart?.meanDE ?? (chart as { meanDE?: unknown }).meanDE) : NaN;
    options.push({ value: "hvchart:" + m, label: `${tr("halvane 컬러체커 보정 (ΔE")} ${Number.isFinite(de) ? de.toFixed(1) : "?"})` });
  }
  for (const d of dcps) options.push({ value: d.path, label: d.name });
  return { options, others, dcps };
}

function useSources(info: Info | null): Sources | null {
  const changed = useProfilesChanged();
  const [sources, setSources] = useState<Sources | null>(null);
  const make = info?.make ?? "";
  const model = info?.model ?? "";
  const look = info?.look;
  useEffect(() => {
    if (!make && !model) {
      setSources(null);
      return;
    }
    let live = true;
    const cam = { make, model, look };
    void Promise.all([profiles.settingsDoc("cameraMatch"), profiles.settingsDoc("chartProfiles"), profiles.settingsDoc("c1Look"), profiles.listProfiles(make, model)]).then(
      ([match, chart, c1, dcps]) => live && setSources({ camera: lookKey(cam), ...profileOptions(cam, { match, chart, c1 }, dcps) }),
    );
    return () => {
      live = false;
    };
  }, [make, model, look, changed]);
  return sources;
}

function CurveChip({ base, label, on, pick }: { base: string; label: string; on: boolean; pick: () => void }) {
  const pts = Array.from({ length: 21 }, (_, i) => {
    const x = i / 20;
    return `${(x * 40).toFixed(1)},${(40 - baseCurveAt(base, x) * 40).toFixed(1)}`;
  }).join(" ");
  return (
    <button className={`base-chip${on ? " on" : ""}`} onClick={pick} title={label}>
      <svg width="40" height="40" viewBox="0 0 40 40" aria-hidden="true">
        <line x1="0" y1="40" x2="40" y2="0" className="base-chip-ref" />
        <polyline points={pts} className="base-chip-curve" />
      </svg>
      <span>{label.replace(/^Film /, "").replace(/ Response$/, "")}</span>
    </button>
  );
}

export function BaseCharacteristicsSection() {
  useLang((s) => s.lang);
  useProfilesChanged();
  const info = useStore((s) => currentInfo(s));
  const current = useStore((s) => s.current);
  const profile = useStore((s) => shownAdjust(s)?.profile ?? null);
  const base = useStore((s) => shownAdjust(s)?.base ?? "standard");
  const colorModel = useStore((s) => shownAdjust(s)?.colorModel);
  const sources = useSources(info);
  const [busy, setBusy] = useState(false);
  const [, setDefaultsSeen] = useState(0);
  const chosen = profiles.cachedProfile(profile);
  const key = info ? lookKey(info) : "";
  const stored = key ? settings.defaultProfile(key).read() : null;
  const defaultNow = info ? cameraDefaults.defaultProfileFor(info) : null;
  const anySource = !!sources && (sources.options.length > 0 || sources.others.length > 0);

  const choose = async (value: string) => {
    const photo = useStore.getState().current;
    if (!value) {
      commitEdit((a) => {
        a.profile = null;
        if (a.base === "profile") a.base = "standard";
      });
      return;
    }
    setBusy(true);
    try {
      const rec = await profiles.loadProfile(value);
      // A photo changed while the profile loaded keeps its own.
      if (useStore.getState().current !== photo) return;
      commitEdit((a) => {
        a.profile = value;
        if (hasTone(rec)) a.base = "profile";
        else if (a.base === "profile") a.base = "standard";
      });
    } catch (e) {
      useStore.getState().say(`프로파일을 읽지 못했어요: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const saveDefault = () => {
    if (!profile || !key) return;
    settings.defaultProfile(key).write(profile);
    setDefaultsSeen((n) => n + 1);
    useStore.getState().say(`${key} 기본 프로파일로 저장했어요`);
  };
  const clearDefault = () => {
    if (!key) return;
    settings.defaultProfile(key).write("");
    setDefaultsSeen((n) => n + 1);
    useStore.getState().say("기본 프로파일을 해제했어요");
  };
  const isDefault = !!profile && profile === defaultNow;
  const slots = useBaseSlots((s) => s.slots);

  return (
    <Section title="Base Characteristics" id="base" reset={RESET}>
      <div className="hv-method base-profile">
        <span>Profile</span>
        <select value={profile ?? ""} disabled={busy} onChange={(e) => void choose(e.target.value)} data-testid="base-profile">
          <option value="">Halvane Studio 기본 (카메라 매트릭스)</option>
          {sources?.options.map((o) => (
            <option key={o.value} value={o.value} data-notr="">
              {o.label}
            </option>
          ))}
          {sources?.others.length ? (
            <optgroup label="다른 카메라에서 배운 룩">
              {sources.others.map((o) => (
                <option key={o.value} value={o.value} data-notr="">
                  {o.label}
                </option>
              ))}
            </optgroup>
          ) : null}
          {profile && sources && ![...sources.options, ...sources.others].some((o) => o.value === profile) ? (
            <option value={profile} data-notr="">
              {chosen?.name ?? profile}
            </option>
          ) : null}
        </select>
      </div>
      {slots.map(({ id, component: Slot }) => (
        <Slot key={id} />
      ))}
      {anySource ? (
        <div className="base-defaults">
          <button disabled={!profile || isDefault} onClick={saveDefault}>
            {isDefault ? "✓ 이 카메라 기본값" : "이 카메라 기본값으로"}
          </button>
          {stored ? <button onClick={clearDefault}>해제</button> : null}
        </div>
      ) : info?.kind === "raw" && sources ? (
        <div className="sec-help">{NO_DCP}</div>
      ) : null}
      <div className="hv-method base-curve">
        <span>Curve</span>
        <select value={base} onChange={(e) => commitEdit((a) => void (a.base = e.target.value))}>
          {hasTone(chosen) ? <option value="profile">Profile tone curve</option> : null}
          {BASES.map((b) => (
            <option key={b.v} value={b.v}>
              {b.label}
            </option>
          ))}
        </select>
      </div>
      <div className="base-chips">
        {BASES.map((b) => (
          <CurveChip key={b.v} base={b.v} label={b.label} on={base === b.v} pick={() => commitEdit((a) => void (a.base = b.v))} />
        ))}
      </div>
      {colorModel === "hsv" && current ? (
        <div className="sec-note">
          <span>이전 색 계산 방식으로 보정한 사진이에요 (채도를 바꾸면 밝기도 변하는 방식).</span>
          <button onClick={() => commitEdit((a) => void (a.colorModel = "oklab"))}>새 방식으로</button>
        </div>
      ) : null}
    </Section>
  );
}
