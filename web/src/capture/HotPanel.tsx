// The hot-folder panel of the capture tab: which folder is watched, copy or move, on or off.

import { api } from "../core/api";
import { Section } from "../panels/Section";
import { Toggle } from "../panels/controls/Small";
import { useStore } from "../store";
import { captureFolder, hotScan, makeDefaultHotFolder, OPEN_CAPTURE_FIRST, useHot } from "./hot";

/** The panel's on switch: refuses without a watched folder or a capture folder. */
export function switchHot(on: boolean): void {
  if (!on) return useHot.setState({ on: false });
  if (!useHot.getState().src) return useHot.setState({ err: "감시할 폴더를 먼저 고르세요." });
  if (!captureFolder()) return useHot.setState({ err: `${OPEN_CAPTURE_FIRST}.` });
  useHot.setState({ on: true, err: "" });
  void hotScan();
}

export function HotFolderSection() {
  const hot = useHot();
  useStore((s) => s.listing?.path);
  useStore((s) => s.session);
  const folder = captureFolder();
  return (
    <Section title="Hot Folder" defaultOpen={false}>
      <div className="sec-row">
        <span className="sec-label">감시할 폴더</span>
        <input type="text" readOnly value={hot.src} className="hot-src" />
        <button
          onClick={() =>
            void api
              .pickFolder(hot.src || undefined)
              .then((p) => p && useHot.setState({ src: p, err: "" }))
              .catch(() => undefined)
          }
        >
          고르기…
        </button>
      </div>
      <button
        title="사진 폴더에 'halvane 핫 폴더'를 만들어 감시 폴더로 지정해요. FUJIFILM X Acquire·Tether App 등의 저장 폴더를 이 폴더로 맞추면 돼요"
        onClick={() =>
          void makeDefaultHotFolder().then((made) => {
            if (!made) return;
            useHot.setState({ src: made, err: "", ...(captureFolder() ? { on: true } : {}) });
          })
        }
      >
        📁 테더 앱용 폴더 만들기 (X Acquire 등)
      </button>
      <Toggle label="원본은 그대로 두고 복사" value={hot.copy} onChange={(v) => useHot.setState({ copy: v })} />
      <Toggle label="핫 폴더 사용" value={hot.on} onChange={switchHot} />
      <div className="sec-row sec-label">{folder ? `→ ${folder}` : "(캡처 폴더 없음)"}</div>
      {hot.on ? (
        <div className="sec-row">
          <span>{`감시 중 · 받은 파일 ${hot.taken}개`}</span>
          {hot.last ? <span>{`· 최근 ${hot.last}`}</span> : null}
        </div>
      ) : null}
      {hot.err ? <p className="sec-err">{hot.err}</p> : null}
      <p className="sec-label cam-note">카메라 앱·카드 리더·FTP가 이 폴더에 저장하면, 다 써진 파일을 캡처 폴더로 옮겨 다음 촬영 이름을 붙이고 바로 보여줘요.</p>
      <p className="sec-label cam-note">후지필름(X100VI 등): 카메라 연결 설정을 USB TETHER SHOOTING AUTO로, FUJIFILM X Acquire의 저장 폴더를 위 폴더로 지정하세요. RAW+JPEG는 같은 번호로 묶여요.</p>
    </Section>
  );
}
