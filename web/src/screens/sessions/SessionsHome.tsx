// The sessions home screen: a new session, a session folder to open, and the recent
// sessions and folders, newest first.

import { useEffect, useState } from "react";
import { api } from "../../core/api";
import { tr, useLang } from "../../i18n";
import { errorText } from "../../store/context";
import { settings, useStore } from "../../store";
import { computerName, locationLine, placesOf, THIS_COMPUTER, type Place } from "./location";
import { openNewSession } from "./newSession";
import { recentRows, type RecentRow } from "./recent";
import { useThumb } from "./useThumb";

function Thumb({ path }: { path: string | null }) {
  const url = useThumb(path, 160);
  return <div className="ses-th">{url ? <img src={url} alt="" /> : null}</div>;
}

export function SessionsHome() {
  const lang = useLang((s) => s.lang);
  const [rows, setRows] = useState<RecentRow[] | null>(null);
  const [places, setPlaces] = useState<Place[]>([]);
  const [computer, setComputer] = useState(THIS_COMPUTER);
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    void api.homeDirs().then(
      (v) => live && setPlaces(placesOf(v)),
      () => undefined,
    );
    void api.linkStatus(false).then(
      (v) => live && setComputer(computerName(v)),
      () => undefined,
    );
    void recentRows(settings.recent.read(), { sessionInfo: (p) => api.sessionInfo(p), listFolder: (p) => api.listFolder(p) }).then(
      (r) => live && setRows(r),
      () => live && setRows([]),
    );
    return () => {
      live = false;
    };
  }, []);

  const open = async (path: string) => {
    setError("");
    try {
      await useStore.getState().openFolder(path);
    } catch (err) {
      setError(`열 수 없어요: ${errorText(err)}`);
    }
  };

  const pick = async () => {
    const p = await api.pickFolder(settings.sessionLocation.read() || undefined);
    if (p) await open(p);
  };

  const where = (path: string) => locationLine(path, places, computer, (w) => tr(w, lang));

  return (
    <div className="sessions-home" data-testid="home">
      <div className="ses-head">
        <div className="ses-brand">
          <span className="ses-logo">▣</span> Halvane Studio <span className="ses-computer">{computer}</span>
        </div>
        <h1>Sessions</h1>
        <button type="button" className="primary" data-testid="home-new" onClick={() => openNewSession()}>
          + 새 세션
        </button>
      </div>
      <button type="button" className="ses-card" data-testid="home-open" onClick={() => void pick()}>
        세션 폴더 열기…
      </button>
      {error ? (
        <div className="ses-error" data-testid="home-error">
          {error}
        </div>
      ) : null}
      <h2>최근</h2>
      {rows === null ? (
        <div className="ses-note">불러오는 중…</div>
      ) : rows.length === 0 ? (
        <div className="ses-note">아직 세션이 없어요. [+ 새 세션]으로 만들거나 폴더를 여세요.</div>
      ) : (
        <div className="ses-list" data-testid="home-list">
          {rows.map((r) => (
            <button type="button" key={r.key} className="ses-row" data-testid="home-row" onClick={() => void open(r.path)}>
              <Thumb path={r.first} />
              <div className="ses-text">
                <div className="ses-name" data-notr="">{r.name}</div>
                <div className="ses-where">
                  {where(r.path)} · {r.count}장
                </div>
              </div>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
