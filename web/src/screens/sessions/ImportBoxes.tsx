// The boxes that offer another application's settings for the open folder: one for Capture
// One, one for Lightroom, each shown only when that application left settings for its photos.

import { useEffect, useState } from "react";
import { api } from "../../core/api";
import type { Info } from "../../core/types";
import { errorText } from "../../store/context";
import { cameraDefaultAdjust, useStore } from "../../store";
import {
  captureOneNotice,
  commonOfferText,
  importCaptureOne,
  importLightroom,
  lightroomNotice,
  saveCommonAsCameraDefault,
  scanLightroom,
  type CommonSettings,
  type ImportDeps,
} from "../../library/otherImports";

type Source = "captureone" | "lightroom";

export const IMPORT_FAILED = "가져오지 못했어요: ";

export const importDeps = (): ImportDeps => ({
  store: useStore,
  lightroomSettings: (f) => api.lightroomSettings(f),
  captureOneSettings: (f) => api.captureOneSettings(f),
  captureOneAlbums: (f) => api.captureOneAlbums(f),
  info: (p) => api.info(p),
  readSettings: (n) => api.readSettings(n),
  writeSidecar: (a, r) => api.writeSidecar(a, r),
  cameraDefaults: (info) => cameraDefaultAdjust(info),
  random: Math.random,
});

/** How many photos of the open folder the application left settings for. */
async function countFor(source: Source, folder: string): Promise<number> {
  if (source === "lightroom") return scanLightroom(folder, importDeps());
  const reply = await api.captureOneSettings(folder);
  if (!reply || typeof reply !== "object" || Array.isArray(reply)) return 0;
  const names = new Set((useStore.getState().listing?.images ?? []).map((e) => e.name));
  return Object.keys(reply).filter((k) => names.has(k.split("#")[0])).length;
}

function ImportBox({ source, folder }: { source: Source; folder: string }) {
  const [count, setCount] = useState(0);
  const [overwrite, setOverwrite] = useState(false);
  const [at, setAt] = useState<{ at: number; total: number } | null>(null);
  const [common, setCommon] = useState<{ set: CommonSettings; info: Info | null } | null>(null);

  useEffect(() => {
    let live = true;
    setCount(0);
    setCommon(null);
    void countFor(source, folder).then(
      (n) => live && setCount(n),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [source, folder]);

  if (!count) return null;

  const run = async () => {
    setAt({ at: 0, total: count });
    const status = (text: string) => useStore.getState().set({ status: text });
    try {
      const deps = importDeps();
      const progress = (i: number, total: number) => setAt({ at: i, total });
      const sum = source === "lightroom" ? await importLightroom(folder, overwrite, progress, deps) : await importCaptureOne(folder, overwrite, progress, deps);
      status(source === "lightroom" ? lightroomNotice(sum) : captureOneNotice(sum as Parameters<typeof captureOneNotice>[0]));
      if (sum.common) {
        const info = useStore.getState().infos[sum.common.path] ?? (await api.info(sum.common.path).catch(() => null));
        setCommon({ set: sum.common, info });
      }
    } catch (err) {
      status(IMPORT_FAILED + errorText(err));
    } finally {
      setAt(null);
    }
  };

  const saveDefault = () => {
    if (!common?.info) return;
    useStore.getState().set({ status: saveCommonAsCameraDefault(common.set, common.info) });
    setCommon(null);
  };

  return (
    <div className="imp-box" data-testid={`import-${source}`}>
      <div className="imp-box-h">{source === "lightroom" ? `Lightroom XMP 보정값 ${count}장 발견` : `Capture One 보정값 ${count}장 발견`}</div>
      <label className="imp-switch">
        <input type="checkbox" checked={overwrite} onChange={(e) => setOverwrite(e.target.checked)} /> Halvane Studio 보정 덮어쓰기
      </label>
      <button type="button" className="primary" disabled={at !== null} onClick={() => void run()}>
        {at ? `가져오는 중 ${at.at}/${at.total}` : "가져오기"}
      </button>
      {common && common.info ? (
        <div className="imp-offer" data-testid="import-offer">
          <div>{commonOfferText(common.set, source)}</div>
          <button type="button" onClick={saveDefault}>
            {`${common.info.model} 기본값으로`}
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** The import boxes of the open folder (nothing when no folder is open or nothing was found). */
export function ImportBoxes() {
  const folder = useStore((s) => (s.catalog ? null : (s.listing?.path ?? null)));
  if (!folder) return null;
  return (
    <div className="imp-boxes">
      <ImportBox source="captureone" folder={folder} />
      <ImportBox source="lightroom" folder={folder} />
    </div>
  );
}
