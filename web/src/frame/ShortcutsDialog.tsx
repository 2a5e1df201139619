// The shortcuts dialog: every action with its key, a key recorder to change one, and the table
// of keys that are fixed.

import { useEffect, useState } from "react";
import { create } from "zustand";
import { tr, useLang } from "../i18n";
import { textScore } from "../library/browse";
import { actionForKey, assignKey, defaultKeymap, keyLabel, keyString, loadKeymap, saveKeymap, shownText, type KeyMap } from "./keys";
import { ACTIONS, actionDef } from "./registry";

/** Keys the page keeps for itself; the editor refuses them. */
export const RESERVED_KEYS = new Set(["arrowleft", "arrowright", "arrowup", "arrowdown", "shift+arrowleft", "shift+arrowright", "enter", "escape", "space"]);

export const FIXED_SHORTCUTS: readonly [string, string][] = [
  ["← → ↑ ↓", "이전/다음 사진 (⇧: 범위 선택, 비교 보기: 활성 컷 이동)"],
  ["⌘ 클릭 / ⇧ 클릭", "여러 장 선택"],
  ["Space (누른 채)", "임시 손 도구"],
  ["더블클릭 / 휠", "맞춤 ↔ 100% / 줌"],
  ["Q W E R / A S D F / Z X C V / 1 2 + 휠", "스피드 에디트: 노출·대비·밝기·채도 / 하이라이트·섀도·화이트·블랙 / 명료도·레벨(섀도·미드·하이) / 색온도·색조 (누른 채 스크롤, ⇧ 크게)"],
  ["Enter / Esc", "크롭 적용 / 도구 해제"],
  ["슬라이더 더블클릭", "기본값으로"],
  ["슬라이더 라벨 끌기 / 숫자 칸 ↑↓", "값 조절 (⌥ 미세, ⇧ 크게) · 오른쪽 클릭: 값 복사·붙여넣기"],
  ["⌘ + 스크롤 (브라우저)", "썸네일 크기"],
  ["Space (그리드에서 누른 채)", "빠른 보기"],
  ["오른쪽 클릭", "썸네일·뷰어·레이어·도구 제목·슬라이더 메뉴"],
  ["⌥ 클릭 (도구 제목)", "그 도구만 펼치기"],
];

export interface Recorded {
  /** The new map, or null when nothing changed. */
  map: KeyMap | null;
  /** What the dialog says; null leaves the message as it is. */
  message: string | null;
  /** True when recording ends. */
  done: boolean;
}

/** A key pressed while recording for `id`: refused, ignored, or taken from its old owner. */
export function recordKey(map: KeyMap, id: string, key: string): Recorded {
  if (!key) return { map: null, message: null, done: false };
  if (RESERVED_KEYS.has(key)) return { map: null, message: `${keyLabel(key)} 는 고정 단축키라 쓸 수 없어요`, done: false };
  const owner = actionForKey(map, key);
  const next = assignKey(map, id, key);
  const from = owner && owner !== id ? actionDef(owner) : undefined;
  return { map: next, message: from ? `"${tr(from.label)}"에서 ${keyLabel(key)}를 가져왔어요` : "", done: true };
}

export const useShortcutsDialog = create<{ open: boolean }>()(() => ({ open: false }));
export const openShortcuts = () => useShortcutsDialog.setState({ open: true });

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "Meta", "OS", "AltGraph", "CapsLock"]);

function KeyEditor() {
  const [map, setMap] = useState<KeyMap>(loadKeymap);
  const [query, setQuery] = useState("");
  const [recording, setRecording] = useState<string | null>(null);
  const [message, setMessage] = useState("");

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      // While recording every key press is the recorder's, before anything else sees it.
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.key === "Escape") return setRecording(null);
      if (MODIFIER_KEYS.has(e.key)) return;
      const r = recordKey(map, recording, keyString(e));
      if (r.message !== null) setMessage(r.message);
      if (r.map) {
        saveKeymap(r.map);
        setMap(r.map);
      }
      if (r.done) setRecording(null);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording, map]);

  const rows = ACTIONS.map((a) => ({ a, label: tr(a.label), group: tr(a.group), key: map[a.id] ?? "" })).filter(
    (r) => !query.trim() || textScore(query, `${r.label} ${r.group} ${keyLabel(r.key)}`) > 0,
  );
  const groups: string[] = [...new Set(rows.map((r) => r.group))];
  return (
    <div className="key-editor">
      <div className="sec-text">{tr("키 버튼을 누른 뒤 새 키를 누르면 바뀌어요 (Esc: 취소).")}</div>
      <input className="key-search" value={query} placeholder={shownText("단축키 찾기 (기능 이름이나 키, 예: 노출, ⌘E)")} onChange={(e) => setQuery(e.target.value)} onKeyDown={(e) => e.stopPropagation()} />
      {message ? <div className="key-msg">{message}</div> : null}
      <div className="key-list">
        {groups.map((g) => (
          <div key={g}>
            <div className="key-group">{g}</div>
            {rows
              .filter((r) => r.group === g)
              .map((r) => (
                <div key={r.a.id} className="keyrow" data-action={r.a.id}>
                  <span>{r.label}</span>
                  <button className={`kbd-btn${recording === r.a.id ? " rec" : ""}`} onClick={() => setRecording(recording === r.a.id ? null : r.a.id)}>
                    {recording === r.a.id ? tr("키 입력…") : keyLabel(r.key)}
                  </button>
                </div>
              ))}
          </div>
        ))}
      </div>
      <div className="sec-row">
        <button
          onClick={() => {
            const d = defaultKeymap();
            saveKeymap(d);
            setMap(d);
            setMessage(tr("기본값으로 되돌렸어요"));
          }}
        >
          {tr("기본값으로")}
        </button>
      </div>
    </div>
  );
}

export function ShortcutsDialog() {
  useLang((s) => s.lang);
  const open = useShortcutsDialog((s) => s.open);
  if (!open) return null;
  const close = () => useShortcutsDialog.setState({ open: false });
  return (
    <div className="modal-back" data-testid="shortcuts" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal shortcuts-modal" role="dialog" onKeyDown={(e) => e.key === "Escape" && close()}>
        <div className="modal-h">{tr("단축키")}</div>
        <KeyEditor />
        <div className="key-group">{tr("고정 단축키")}</div>
        <table className="fixed-keys">
          <tbody>
            {FIXED_SHORTCUTS.map(([k, what]) => (
              <tr key={k}>
                <td>
                  <kbd>{shownText(k)}</kbd>
                </td>
                <td>{shownText(what)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <div className="modal-buttons" style={{ display: "flex", justifyContent: "flex-end" }}>
          <button className="primary" onClick={close}>
            {tr("닫기")}
          </button>
        </div>
      </div>
    </div>
  );
}
