// Copy and apply of setting groups between photos, and saving the chosen groups as a preset.

import { useState } from "react";
import { cameraDefaults, DEFAULT_GROUPS } from "../../colour/defaults";
import type { Info } from "../../core/types";
import { COPY_GROUPS, type Adjust } from "../../develop/adjust";
import { ask } from "../../frame/dialogs";
import { shownText } from "../../frame/keys";
import { tr, useLang } from "../../i18n";
import { useStore } from "../../store";
import { realPath } from "../../store/address";
import { Toggle } from "../controls/Small";
import { Section } from "../Section";

/** The groups switched on until the user changes them. */
export const COPY_DEFAULT_ON = ["wb", "exposure", "hdr", "curves", "color", "detail", "lens"];

const GROUP_LABELS: Record<string, string> = {
  wb: "화이트 밸런스", exposure: "노출", hdr: "High Dynamic Range", curves: "커브", color: "컬러", detail: "세부",
  lens: "렌즈 보정", crop: "크롭", layers: "레이어", retouch: "스팟·힐", portrait: "Portrait Retouch",
};

const NO_LAYERS: readonly never[] = [];

type CameraDefaults = Pick<typeof cameraDefaults, "saveCamDefault">;
const cameraName = (info: Pick<Info, "make" | "model">) => `${info.make ?? ""} ${info.model ?? ""}`.trim();

/**
 * Stores the chosen groups of the record as its camera's default and says what happened; crop,
 * layers and retouching never go into a default, so a choice of only those stores nothing.
 */
export function saveCameraDefault(info: Info, adjust: Adjust, groups: readonly string[], defaults: CameraDefaults = cameraDefaults): string {
  const usable = groups.filter((g) => DEFAULT_GROUPS.includes(g));
  if (!usable.length) return "저장할 그룹을 체크하세요 (크롭·레이어·리터치는 제외돼요)";
  const fields = defaults.saveCamDefault(info, adjust, usable);
  return `${cameraName(info)} 기본값으로 저장했어요 (${fields.length}개 항목)`;
}

/** What a raw photo's camera has stored as its default, with saving and clearing it. */
function CameraDefaultBox({ groups }: { groups: readonly string[] }) {
  const info = useStore((s) => (s.current ? s.infos[realPath(s.current)] : undefined));
  const adjust = useStore((s) => (s.current ? s.sidecars[s.current]?.adjust : undefined));
  // The default lives in local storage; a save or a clear here shows at once.
  const [, setStored] = useState(0);
  if (!info || info.kind !== "raw") return null;
  const saved = cameraDefaults.camDefaultFor(info);
  const count = saved ? Object.keys(saved).length : 0;
  const name = cameraName(info);
  return (
    <div className="cam-default">
      <div className="sec-text">{tr(count ? `${name} 기본값: ${count}개 항목 저장됨 — 처음 여는 이 카메라 사진에 적용돼요` : `${name} 기본값 없음`)}</div>
      <div className="sec-row">
        <button
          disabled={!adjust}
          title={tr("위에서 체크한 그룹(크롭·레이어·리터치 제외)의 지금 값을 이 카메라의 기본값으로 저장해요")}
          onClick={() => {
            if (!adjust) return;
            useStore.getState().say(saveCameraDefault(info, adjust, groups));
            setStored((n) => n + 1);
          }}
        >
          {tr("이 카메라 기본값으로 저장")}
        </button>
        <button
          disabled={!count}
          onClick={() => {
            cameraDefaults.clearCamDefault(info);
            setStored((n) => n + 1);
          }}
        >
          {tr("기본값 지우기")}
        </button>
      </div>
    </div>
  );
}

export function CopyApplySection() {
  useLang((s) => s.lang);
  const [groups, setGroups] = useState<string[]>(COPY_DEFAULT_ON);
  const layers = useStore((s) => (s.current ? s.sidecars[s.current]?.adjust.layers : undefined)) ?? NO_LAYERS;
  const copyLayers = useStore((s) => s.copyLayers);
  const clip = useStore((s) => s.clipboard);
  const count = useStore((s) => (s.selected.length ? s.selected.length : s.current ? 1 : 0));
  const current = useStore((s) => s.current);
  const flip = (g: string, on: boolean) => setGroups((gs) => (on ? [...gs.filter((x) => x !== g), g] : gs.filter((x) => x !== g)));
  const layerOn = (id: string) => !copyLayers || copyLayers.includes(id);
  const flipLayer = (id: string, on: boolean) => {
    const all = layers.map((l) => l.id);
    const now = (copyLayers ?? all).filter((x) => x !== id);
    const next = on ? [...now, id] : now;
    // Every layer on means no restriction.
    useStore.setState({ copyLayers: all.every((x) => next.includes(x)) ? null : next });
  };
  const savePreset = async () => {
    const name = await ask(tr("프리셋 이름"));
    if (!name) return;
    await useStore
      .getState()
      .savePreset(name, groups)
      .catch((e: unknown) => useStore.getState().say(e instanceof Error ? e.message : String(e)));
  };
  return (
    <Section title="Copy / Apply Adjustments" id="copyapply">
      <div className="copy-groups">
        {Object.keys(COPY_GROUPS).map((g) => (
          <Toggle key={g} label={tr(GROUP_LABELS[g] ?? g)} value={groups.includes(g)} onChange={(on) => flip(g, on)} />
        ))}
      </div>
      {groups.includes("layers") && layers.length > 0 && (
        <div className="copy-layers">
          <div className="sec-text">{tr("복사할 레이어")}</div>
          {layers.map((l) => (
            <Toggle key={l.id} label={l.name} value={layerOn(l.id)} onChange={(on) => flipLayer(l.id, on)} />
          ))}
        </div>
      )}
      <div className="sec-row">
        <button disabled={!current} onClick={() => useStore.getState().copy(groups)}>
          {shownText("Copy (⌘⇧C)")}
        </button>
        <button disabled={!clip || !count} onClick={() => void useStore.getState().paste()}>
          {`Apply to ${count} ${shownText("(⌘⇧V)")}`}
        </button>
        <button disabled={!current} onClick={() => void savePreset()}>
          Save as preset…
        </button>
      </div>
      <CameraDefaultBox groups={groups} />
    </Section>
  );
}
