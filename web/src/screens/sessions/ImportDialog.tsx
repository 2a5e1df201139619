// The card import dialog: a source (card, drive or folder), the photos found on it, and the
// copy into the open folder, optionally by day and with a backup copy.

import { useEffect, useMemo, useRef, useState } from "react";
import { api } from "../../core/api";
import { tr, useLang } from "../../i18n";
import { errorText } from "../../store/context";
import { useStore } from "../../store";
import {
  candidatesOf,
  closeCardImport,
  copyInBatches,
  destinationKeys,
  foundOf,
  MAX_CELLS,
  sizeText,
  useCardImport,
  volumesOf,
  type FoundFile,
  type Volume,
} from "./cardImport";
import { placesOf } from "./location";
import { useThumb } from "./useThumb";

export function ImportDialog() {
  const open = useCardImport((s) => s.open);
  return open ? <ImportForm /> : null;
}

/** A cell's thumbnail, asked for once the cell scrolls into view. */
function CellThumb({ path }: { path: string }) {
  const box = useRef<HTMLDivElement>(null);
  const url = useThumb(path, 200, box);
  return <div ref={box}>{url ? <img src={url} alt="" /> : <div className="imp-ph" />}</div>;
}

function ImportForm() {
  const lang = useLang((s) => s.lang);
  const [volumes, setVolumes] = useState<Volume[]>([]);
  const [src, setSrc] = useState("");
  const [typed, setTyped] = useState("");
  const [found, setFound] = useState<FoundFile[] | null>([]);
  const [dest, setDest] = useState(() => useStore.getState().listing?.path ?? "");
  const [byDate, setByDate] = useState(false);
  const [skipImported, setSkipImported] = useState(true);
  const [backup, setBackup] = useState<string | null>(null);
  const [have, setHave] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [error, setError] = useState("");
  const [user, setUser] = useState("");
  const copying = progress !== null;

  useEffect(() => {
    let live = true;
    void api.importSources().then(
      (reply) => {
        if (!live) return;
        const vols = volumesOf(reply);
        setVolumes(vols);
        const card = vols.find((v) => v.card);
        if (card) setSrc((s) => s || card.path);
      },
      (err: unknown) => live && setError(errorText(err)),
    );
    void api.homeDirs().then(
      (v) => live && setUser(placesOf(v).find((p) => p.name === "Home")?.path.split("/").filter(Boolean).pop() ?? ""),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!src) return;
    let live = true;
    setFound(null);
    void api.importScan(src).then(
      (reply) => live && setFound(foundOf(reply)),
      (err: unknown) => {
        if (!live) return;
        setError(errorText(err));
        setFound([]);
      },
    );
    return () => {
      live = false;
    };
  }, [src]);

  useEffect(() => {
    let live = true;
    if (!dest) {
      setHave(new Set());
      return;
    }
    void api.listFolder(dest).then(
      (l) => live && setHave(destinationKeys(l)),
      () => live && setHave(new Set()),
    );
    return () => {
      live = false;
    };
  }, [dest]);

  const candidates = useMemo(() => (found ? candidatesOf(found, have, skipImported) : []), [found, have, skipImported]);
  useEffect(() => setSelected(new Set(candidates.map((c) => c.path))), [candidates]);

  const chosen = candidates.filter((c) => selected.has(c.path));
  const bytes = chosen.reduce((n, c) => n + c.size, 0);
  const canImport = !!dest && chosen.length > 0 && !copying;

  const close = () => {
    if (!copying) closeCardImport();
  };

  const toggle = (path: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const run = async () => {
    if (!canImport) return;
    setError("");
    const files = chosen.map((c) => c.path);
    setProgress({ done: 0, total: files.length });
    try {
      await copyInBatches(files, dest, byDate, backup, {
        importCopy: (f, d, b, k) => api.importCopy(f, d, b, k),
        progress: (done, total) => setProgress({ done, total }),
      });
    } catch (err) {
      setProgress(null);
      setError(errorText(err));
      return;
    }
    setProgress(null);
    closeCardImport();
    await useStore
      .getState()
      .openFolder(dest)
      .catch((err: unknown) => useStore.getState().set({ status: `열 수 없어요: ${errorText(err)}` }));
  };

  const pick = async (start: string, then: (p: string) => void) => {
    const p = await api.pickFolder(start || undefined);
    if (p) then(p);
  };

  const summary = found === null ? "찾는 중…" : !src ? "가져올 위치를 고르세요" : `${chosen.length}/${candidates.length}장 · ${sizeText(bytes)}`;

  return (
    <div className="modal-back" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal import-modal" role="dialog" data-testid="import">
        <div className="modal-h">사진 가져오기</div>
        <div className="imp-body">
          <div className="imp-side">
            <div className="imp-label">가져올 위치</div>
            {volumes.length === 0 ? <div className="imp-note">연결된 메모리 카드가 없어요.</div> : null}
            {volumes.map((v) => (
              <button type="button" key={v.path} className={"imp-vol" + (v.path === src ? " on" : "")} onClick={() => setSrc(v.path)}>
                {v.card ? "💾" : "🖴"} {v.name}
              </button>
            ))}
            <input
              data-testid="imp-src"
              value={typed}
              placeholder={`/media/${user || "user"}/${tr("카드", lang)}/DCIM`}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && typed.trim() && setSrc(typed.trim())}
            />
            <button type="button" onClick={() => void pick(src, (p) => (setTyped(p), setSrc(p)))}>
              폴더 선택…
            </button>
            <div className="imp-label">저장 위치</div>
            <div className="imp-path" data-testid="imp-dest">
              {dest || "(폴더를 먼저 여세요)"}
            </div>
            <button type="button" onClick={() => void pick(dest, setDest)}>
              변경…
            </button>
            <label className="imp-switch">
              <input type="checkbox" checked={byDate} onChange={(e) => setByDate(e.target.checked)} /> 날짜별 하위 폴더
            </label>
            <label className="imp-switch">
              <input type="checkbox" data-testid="imp-skip" checked={skipImported} onChange={(e) => setSkipImported(e.target.checked)} /> 이미 가져온 사진 제외
            </label>
            <div className="imp-label">백업 (선택)</div>
            <div className="imp-path">{backup ?? "없음"}</div>
            <div className="imp-row">
              <button type="button" onClick={() => void pick(backup ?? "", setBackup)}>
                지정…
              </button>
              <button type="button" disabled={!backup} onClick={() => setBackup(null)}>
                해제
              </button>
            </div>
          </div>
          <div className="imp-main">
            <div className="imp-bar">
              <span data-testid="imp-summary">{summary}</span>
              <span className="imp-gap" />
              <button type="button" onClick={() => setSelected(new Set(candidates.map((c) => c.path)))}>
                전체 선택
              </button>
              <button type="button" onClick={() => setSelected(new Set())}>
                선택 해제
              </button>
            </div>
            {found && src && candidates.length === 0 ? <div className="imp-note">가져올 사진이 없어요.</div> : null}
            <div className="imp-grid" data-testid="imp-grid">
              {candidates.slice(0, MAX_CELLS).map((c) => (
                <button type="button" key={c.path} className={"imp-cell" + (selected.has(c.path) ? " on" : "")} onClick={() => toggle(c.path)}>
                  <CellThumb path={c.path} />
                  <span className="imp-name" data-notr="">{c.name}</span>
                </button>
              ))}
            </div>
          </div>
        </div>
        {error ? (
          <div className="ns-error" data-testid="imp-error">
            {error}
          </div>
        ) : null}
        <div className="imp-foot">
          <div className="imp-progress">{progress ? <div style={{ width: `${(100 * progress.done) / Math.max(1, progress.total)}%` }} /> : null}</div>
          <button type="button" disabled={copying} onClick={close}>
            취소
          </button>
          <button type="button" className="primary" data-testid="imp-go" disabled={!canImport} onClick={() => void run()}>
            {progress ? `가져오는 중 ${progress.done}/${progress.total}` : `${chosen.length}장 가져오기`}
          </button>
        </div>
      </div>
    </div>
  );
}
