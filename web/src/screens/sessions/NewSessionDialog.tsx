// The new-session dialog: the name from its template and the client, where it goes, the
// client's contact, and the four role-folder templates (saved templates to start from).

import { useEffect, useRef, useState } from "react";
import { api } from "../../core/api";
import { invalidFields, setSessionClient, type ClientContact } from "../../export/sessionClients";
import { makeSessionGallery, shake } from "../../deliver/flows";
import { errorText } from "../../store/context";
import { settings } from "../../store/settings";
import { useStore } from "../../store";
import { DEFAULT_SESSION_FOLDERS, DEFAULT_SESSION_NAME, type SessionFolders } from "../../library/naming";
import {
  closeNewSession,
  createSession,
  defaultLocation,
  formName,
  templateList,
  templateNameOf,
  useNewSession,
  withTemplate,
  type SessionTemplate,
} from "./newSession";
import { TokenField } from "../../panels/TokenField";
import { placesOf } from "./location";

const NAME_TOKENS = ["date", "date6", "date4", "year", "month", "day", "client"];
const FOLDER_TOKENS = ["session", "date", "date6", "date4", "year", "month", "day"];
const ROLES: [keyof SessionFolders, string][] = [
  ["capture", "촬영"],
  ["selects", "셀렉트"],
  ["output", "출력"],
  ["trash", "휴지통"],
];
const TEMPLATES_SAVE_FAILED = "템플릿을 저장하지 못했어요: ";

export function NewSessionDialog() {
  const open = useNewSession((s) => s.open);
  return open ? <NewSessionForm /> : null;
}

function NewSessionForm() {
  const [template, setTemplate] = useState(DEFAULT_SESSION_NAME);
  const [location, setLocation] = useState("");
  const [client, setClient] = useState<ClientContact>({ name: "", email: "", phone: "" });
  const [folders, setFolders] = useState<SessionFolders>({ ...DEFAULT_SESSION_FOLDERS });
  const [saved, setSaved] = useState<SessionTemplate[]>([]);
  const [chosen, setChosen] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [now, setNow] = useState(() => new Date());
  const [cloud, setCloud] = useState(false);
  const [maxSelects, setMaxSelects] = useState(0);
  const fields = useRef<Record<string, HTMLInputElement | null>>({});

  useEffect(() => {
    let live = true;
    const root = useStore.getState().session?.root;
    const remembered = settings.sessionLocation.read();
    const places = remembered ? Promise.resolve([]) : api.homeDirs().then(placesOf, () => []);
    void places.then((p) => live && setLocation((l) => l || defaultLocation(remembered, typeof root === "string" && root ? root : null, p)));
    void api.readSettings("sessionTemplates").then(
      (v) => live && setSaved(templateList(v)),
      () => undefined,
    );
    // The date in the name follows the clock while the dialog stays open over midnight.
    const t = setInterval(() => setNow(new Date()), 30_000);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, []);

  const name = formName({ template, client }, now);
  const canCreate = !!name && !!location.trim() && !busy;

  const create = async () => {
    if (!canCreate) return;
    if (cloud) {
      const bad = invalidFields(client);
      if (bad.length) {
        shake(fields.current[bad[0]]);
        return;
      }
    }
    setBusy(true);
    setError("");
    const failed = await createSession(
      { template, location, client, folders },
      {
        newSession: (parent, n, f) => api.newSession(parent, n, f),
        setClient: (root, c) => setSessionClient(root, c),
        afterMade: cloud ? (root, n) => makeSessionGallery(root, n, client, maxSelects) : undefined,
        openFolder: async (p) => {
          closeNewSession();
          await useStore.getState().openFolder(p);
        },
        warn: (what, err) => void api.log(`${what}: ${errorText(err)}`),
        status: (text) => useStore.getState().set({ status: text }),
        now: () => new Date(),
      },
    );
    setBusy(false);
    if (failed) setError(failed);
    else closeNewSession();
  };

  const pickTemplate = (n: string) => {
    setChosen(n);
    setFolders({ ...(saved.find((t) => t.name === n)?.folders ?? DEFAULT_SESSION_FOLDERS) });
  };

  const saveTemplate = async () => {
    const tpl = { name: templateNameOf(name), folders: { ...folders } };
    const list = withTemplate(saved, tpl);
    try {
      await api.writeSettings("sessionTemplates", list);
      setSaved(list);
      setChosen(tpl.name);
    } catch (err) {
      setError(TEMPLATES_SAVE_FAILED + errorText(err));
    }
  };

  const pickLocation = async () => {
    const p = await api.pickFolder(location || undefined);
    if (p) setLocation(p);
  };

  const field = (key: keyof ClientContact, label: string) => (
    <label className="ns-row">
      <span>{label}</span>
      <input data-testid={`ns-client-${key}`} ref={(el) => void (fields.current[key] = el)} value={client[key]} onChange={(e) => setClient({ ...client, [key]: e.target.value })} />
    </label>
  );

  return (
    <div className="modal-back" onPointerDown={(e) => e.target === e.currentTarget && !busy && closeNewSession()}>
      <div className="modal new-session" role="dialog" data-testid="new-session">
        <div className="modal-h">새 세션</div>
        <div className="ns-row">
          <span>세션 이름</span>
          <div className="ns-field" data-testid="ns-template">
            <TokenField value={template} onChange={setTemplate} tokens={NAME_TOKENS} onEnter={() => void create()} />
          </div>
        </div>
        <div className="ns-name" data-testid="ns-name">
          {name}
        </div>
        <div className="ns-row">
          <span>위치</span>
          <input data-testid="ns-location" value={location} onChange={(e) => setLocation(e.target.value)} />
          <button type="button" onClick={() => void pickLocation()}>
            폴더 고르기
          </button>
        </div>
        {field("name", "고객 이름")}
        {field("email", "이메일")}
        {field("phone", "전화번호")}
        <label className="ns-row ns-check">
          <input type="checkbox" data-testid="ns-cloud" checked={cloud} onChange={(e) => setCloud(e.target.checked)} />
          클라우드 셀렉 만들기
        </label>
        {cloud ? (
          <label className="ns-row">
            <span>셀렉 수</span>
            <input type="number" min={0} data-testid="ns-max" value={maxSelects} onChange={(e) => setMaxSelects(Math.max(0, Number(e.target.value) || 0))} />
            <span>{maxSelects ? "" : "제한 없음"}</span>
          </label>
        ) : null}
        <label className="ns-row">
          <span>템플릿</span>
          <select value={chosen} onChange={(e) => pickTemplate(e.target.value)}>
            <option value="">기본</option>
            {saved.map((t) => (
              <option key={t.name} value={t.name}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
        <div className="ns-sub">세션 폴더</div>
        {ROLES.map(([key, label]) => (
          <div className="ns-row" key={key}>
            <span>{label}</span>
            <div className="ns-field" data-testid={`ns-folder-${key}`}>
              <TokenField value={folders[key]} onChange={(v) => setFolders((f) => ({ ...f, [key]: v }))} tokens={FOLDER_TOKENS} />
            </div>
          </div>
        ))}
        {error ? (
          <div className="ns-error" data-testid="ns-error">
            {error}
          </div>
        ) : null}
        <div className="modal-buttons ns-buttons">
          <button type="button" title="지금 폴더 이름 구성을 템플릿으로 저장" onClick={() => void saveTemplate()}>
            템플릿으로 저장
          </button>
          <span className="ns-gap" />
          <button type="button" disabled={busy} onClick={() => closeNewSession()}>
            취소
          </button>
          <button type="button" className="primary" data-testid="ns-create" disabled={!canCreate} onClick={() => void create()}>
            {busy ? "만드는 중…" : "만들기"}
          </button>
        </div>
      </div>
    </div>
  );
}
