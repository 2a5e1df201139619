// The LUT section: the applied .cube LUT with its amount, loading one, the recent ones and the
// export of the current colour grade as a LUT.

import { useState } from "react";
import { api } from "../../core/api";
import { loadCubeLut } from "../../develop/lut";
import { useLang } from "../../i18n";
import { useStore } from "../../store";
import { settings } from "../../store/settings";
import { BoundSlider } from "../controls/BoundSlider";
import { commitEdit } from "../edit";
import { exportCube } from "../lutExport";
import { fileOf, lutFor, recentShown, withRecent } from "../lutPick";
import { Section } from "../Section";
import { useShown } from "./common";

const EXPORT_TIP = "지금 사진의 색 보정(커브·레벨·컬러 에디터·컬러 밸런스·흑백 등)을 33³ .cube LUT로 만들어 영상 편집 앱 등에서 쓸 수 있게 해요";
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Loads a .cube file and applies it to the current photo; the parse error otherwise. */
export async function applyLut(path: string, amount?: number): Promise<string | null> {
  try {
    const lut = await loadCubeLut(path);
    commitEdit((a) => void (a.lut = lutFor(path, lut.title, a.lut, amount)));
    settings.recentLuts.write(withRecent(settings.recentLuts.read(), path));
    return null;
  } catch (e) {
    return message(e);
  }
}

export function LutSection() {
  useLang((s) => s.lang);
  const lut = useShown((a) => a.lut ?? null);
  const [error, setError] = useState<string | null>(null);
  const [recent, setRecent] = useState(() => settings.recentLuts.read());
  const [busy, setBusy] = useState(false);
  const apply = async (path: string, amount?: number) => {
    setError(await applyLut(path, amount));
    setRecent(settings.recentLuts.read());
  };
  return (
    <Section title="LUT" id="lut" reset={["lut"]}>
      {lut ? (
        <>
          <div className="sec-row">
            <span className="lut-name" title={lut.path}>
              {lut.name}
            </span>
            <button className="sec-btn" title="Remove LUT" onClick={() => commitEdit((a) => void (a.lut = null))}>
              ✕
            </button>
          </div>
          <BoundSlider k="lut.amount" />
        </>
      ) : (
        <div className="sec-text">영화·필름 룩 등 .cube 3D LUT을 불러와 적용해요.</div>
      )}
      <div className="sec-row">
        <button
          onClick={async () => {
            const path = await api.pickFile("3D LUT (.cube)", ["cube"]);
            if (path) await apply(path);
          }}
        >
          .cube 불러오기…
        </button>
        {recentShown(recent, lut?.path).map((p) => (
          <button key={p} title={p} onClick={() => void apply(p, 100)}>
            {fileOf(p)}
          </button>
        ))}
      </div>
      {error ? <div className="sec-note">{error}</div> : null}
      <div className="sec-row">
        <button
          title={EXPORT_TIP}
          disabled={busy || !useStore.getState().current}
          onClick={() => {
            setBusy(true);
            void exportCube().finally(() => setBusy(false));
          }}
        >
          이 색 보정을 LUT로 내보내기…
        </button>
      </div>
    </Section>
  );
}
