// Copy and apply of setting groups between photos, and saving the chosen groups as a preset.

import { useState } from "react";
import { COPY_GROUPS } from "../../develop/adjust";
import { ask } from "../../frame/dialogs";
import { shownText } from "../../frame/keys";
import { tr, useLang } from "../../i18n";
import { useStore } from "../../store";
import { Toggle } from "../controls/Small";
import { Section } from "../Section";

/** The groups switched on until the user changes them. */
export const COPY_DEFAULT_ON = ["wb", "exposure", "hdr", "curves", "color", "detail", "lens"];

const GROUP_LABELS: Record<string, string> = {
  wb: "화이트 밸런스", exposure: "노출", hdr: "High Dynamic Range", curves: "커브", color: "컬러", detail: "세부",
  lens: "렌즈 보정", crop: "크롭", layers: "레이어", retouch: "스팟·힐", portrait: "Portrait Retouch",
};

const NO_LAYERS: readonly never[] = [];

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
    </Section>
  );
}
