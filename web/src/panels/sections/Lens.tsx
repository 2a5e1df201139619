// The Lens Correction and LCC sections.

import { useEffect, useState } from "react";
import { api } from "../../core/api";
import { parseLensProfile } from "../../develop/lens";
import { useLang } from "../../i18n";
import { currentInfo, realPath, useStore } from "../../store";
import { settings } from "../../store/settings";
import { fileName } from "../../store/address";
import { BoundSlider } from "../controls/BoundSlider";
import { Toggle } from "../controls/Small";
import { commitEdit } from "../edit";
import { makeLcc, storedLccs, withLcc, type LccRecord } from "../lccMake";
import { Section } from "../Section";
import { applyFieldsTo } from "../toolValues";
import { useShown } from "./common";

/** Looks up the current photo's lens profile once and keeps it in the store (null: none). */
function useLensProfile(): { known: boolean; name: string | null; vignetting: boolean } {
  const current = useStore((s) => s.current);
  const info = useStore((s) => currentInfo(s));
  const entry = useStore((s) => (s.current ? s.lenses[s.current] : undefined));
  useEffect(() => {
    if (!current || !info || entry !== undefined) return;
    let live = true;
    const lens = info.lens ?? "";
    const set = (v: unknown) => live && useStore.setState((s) => ({ lenses: { ...s.lenses, [current]: (v ?? null) as never } }));
    if (!lens) set(null);
    else api.lensProfile(lens, info.focalLen ?? 0, info.aperture ?? 0).then(set, () => set(null));
    return () => {
      live = false;
    };
  }, [current, info, entry]);
  const profile = entry ? parseLensProfile(entry) : null;
  return { known: entry !== undefined, name: profile ? profile.name || "?" : null, vignetting: !!profile && profile.vig.some((v) => v !== 0) };
}

export function LensSection() {
  useLang((s) => s.lang);
  const { known, name, vignetting } = useLensProfile();
  const lensName = useStore((s) => currentInfo(s)?.lens ?? "");
  const aperture = useStore((s) => currentInfo(s)?.aperture ?? 0);
  const lens = useShown((a) => a.lens);
  const set = (patch: Record<string, unknown>) => commitEdit((a) => void (a.lens = { ...a.lens, ...patch }));
  if (!lens) return null;
  return (
    <Section title="Lens Correction" id="lens" reset={["lens", "defringe"]}>
      <div className="sec-text">{!known ? "Looking up lens…" : name ? `Profile: ${name}` : `No profile for "${lensName || "unknown lens"}"`}</div>
      <Toggle label="Enable" value={lens.enabled} onChange={(v) => set({ enabled: v })} />
      {name && lens.enabled ? (
        <>
          <BoundSlider k="lens.distortion" />
          <Toggle label="Chromatic aberration" value={lens.tca} onChange={(v) => set({ tca: v })} />
          {vignetting ? <BoundSlider k="lens.falloff" /> : null}
          <Toggle label="Hide distorted areas" value={lens.autoScale} onChange={(v) => set({ autoScale: v })} />
        </>
      ) : null}
      <BoundSlider k="lens.sharpFalloff" />
      <Toggle label={`Diffraction correction${aperture > 0 ? ` (f/${aperture.toFixed(1)})` : ""}`} value={!!lens.diffraction} onChange={(v) => set({ diffraction: v })} />
      <BoundSlider k="defringe" />
    </Section>
  );
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function LccSection() {
  useLang((s) => s.lang);
  const lcc = useShown((a) => (a.lcc && typeof a.lcc === "object" && !Array.isArray(a.lcc) ? (a.lcc as unknown as LccRecord) : null));
  const [list, setList] = useState(() => storedLccs(settings.lccs.read()));
  const [chosen, setChosen] = useState("");
  const [busy, setBusy] = useState(false);
  const selected = useStore((s) => s.selected);
  const make = async () => {
    const path = useStore.getState().current;
    if (!path) return;
    setBusy(true);
    try {
      const frame = await api.decode(path, true);
      const rec = makeLcc(frame, fileName(realPath(path)));
      const next = withLcc(list, rec);
      settings.lccs.write(next);
      setList(next);
      setChosen(rec.id);
      commitEdit((a) => void (a.lcc = rec as never));
    } catch (e) {
      useStore.getState().say(message(e));
    } finally {
      setBusy(false);
    }
  };
  const apply = () => {
    const rec = list.find((r) => r.id === chosen);
    const s = useStore.getState();
    if (!rec || !s.current) return;
    const targets = selected.length ? selected : [s.current];
    void applyFieldsTo({ lcc: { ...rec, amount: 100 } }, targets, "LCC");
  };
  return (
    <Section title="LCC" id="lcc" defaultOpen={!!lcc} reset={["lcc"]}>
      {lcc ? (
        <>
          <div className="sec-row">
            <span>◎ {lcc.name}</span>
            <button onClick={() => commitEdit((a) => void (a.lcc = null))}>LCC 해제</button>
          </div>
          <BoundSlider k="lcc.amount" label="Amount" min={0} max={100} def={100} />
        </>
      ) : (
        <div className="sec-text">렌즈 앞에 흰 디퓨저(LCC 판)를 대고 찍은 사진으로 색 캐스트와 주변부 어두움을 없애요.</div>
      )}
      <div className="sec-row">
        <button title="지금 사진을 흰 기준 사진으로 써서 LCC를 만들어요" disabled={busy} onClick={() => void make()}>
          {busy ? "만드는 중…" : "이 사진으로 LCC 만들기"}
        </button>
      </div>
      <div className="sec-row">
        <select value={chosen} onChange={(e) => setChosen(e.target.value)}>
          <option value="">LCC 선택</option>
          {list.map((r) => (
            <option key={r.id} value={r.id}>
              {r.name}
            </option>
          ))}
        </select>
        <button disabled={!chosen} onClick={apply}>
          {`적용 (${selected.length || 1}장)`}
        </button>
      </div>
    </Section>
  );
}
