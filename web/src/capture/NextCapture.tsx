// The capture tab's panels around a shot: the Wi-Fi camera, the names and numbers of the next
// captures, the layout overlay, and the adjustments and metadata new captures receive.

import { useCallback, useEffect, useRef, useState } from "react";
import { BUILTIN_STYLES } from "../develop/styles";
import { notify } from "../frame/dialogs";
import { shownShortcutText } from "../frame/keys";
import { tr } from "../i18n";
import { captureBaseName, currentSessionName, syncCaptureNaming } from "../library/naming";
import { Section } from "../panels/Section";
import { Slider } from "../panels/controls/Slider";
import { Toggle } from "../panels/controls/Small";
import { TokenField } from "../panels/TokenField";
import { useStore } from "../store";
import { errorText } from "../store/context";
import { settings } from "../store/settings";
import type { StoreState } from "../store";
import { useCamera, wifiConnect, wifiDisconnect } from "./camera";
import { captureFolder } from "./hot";
import { wifiShoot, wifiSync } from "./shots";

const names = (files: readonly string[]) => files.map((f) => f.split("/").pop() ?? f).join(", ");

export function WifiCameraSection() {
  const wifi = useCamera((s) => s.wifi);
  const busy = useCamera((s) => s.busy);
  const err = useCamera((s) => s.err);
  const state = useCamera((s) => s.wifiState);
  useStore((s) => s.listing?.path);
  useStore((s) => s.session);
  const [host, setHost] = useState(() => settings.wifiHost.read());
  const [raw, setRaw] = useState(() => settings.wifiRaw.read());
  const [msg, setMsg] = useState("");
  const [running, setRunning] = useState(false);
  const folder = captureFolder();
  const connect = async () => {
    settings.wifiHost.write(host);
    setMsg("카메라 화면에서 연결을 허용해 주세요…");
    try {
      await wifiConnect(host.trim(), folder, raw);
    } catch {
      /* the store's err says why */
    }
    setMsg("");
  };
  const act = async (what: () => Promise<string>) => {
    setRunning(true);
    try {
      setMsg(await what());
    } catch (e) {
      setMsg(errorText(e));
    } finally {
      setRunning(false);
    }
  };
  return (
    <Section title="Wi-Fi Camera">
      {!wifi ? (
        <>
          <ol className="cam-steps wifi-steps">
            <li>카메라 메뉴: 셋업 → Wi-Fi → Wi-Fi 기능 → 새 연결 → 원격 촬영 및 보기 (화면에 SSID·비밀번호가 나와요).</li>
            <li>컴퓨터의 Wi-Fi에서 그 SSID를 고르고 비밀번호를 입력해요.</li>
            <li>아래 연결을 누르고, 카메라 화면에 확인 창이 뜨면 허용해요.</li>
          </ol>
          <label className="sec-row">
            <span className="sec-label">카메라 주소</span>
            <input type="text" className="wifi-host" value={host} onChange={(e) => setHost(e.target.value)} />
          </label>
          <Toggle
            label="RAW 원본 받기 (느림)"
            value={raw}
            onChange={(v) => {
              settings.wifiRaw.write(v);
              setRaw(v);
            }}
          />
          <div className="sec-row">
            <button data-testid="wifi-connect" disabled={busy || !folder} onClick={() => void connect()}>
              {busy ? "연결 중…" : "연결"}
            </button>
          </div>
          {folder ? null : <p className="sec-label cam-note">먼저 폴더를 열거나 세션을 만드세요.</p>}
        </>
      ) : (
        <>
          <div className="sec-row">
            <b className="wifi-connected">연결됨</b>
            {state?.batt ? <span className="sec-label">{`배터리 ${state.batt}`}</span> : null}
            {state?.remain ? <span className="sec-label">{`남은 컷 ${state.remain}`}</span> : null}
          </div>
          <div className="sec-row">
            <button
              data-testid="wifi-shoot"
              disabled={running}
              onClick={() =>
                void act(async () => {
                  const files = await wifiShoot();
                  return files.length ? `${names(files)} 받음` : "찍었지만 새 파일을 찾지 못했어요";
                })
              }
            >
              {running ? "촬영·전송 중…" : "◉ 촬영"}
            </button>
            <button
              data-testid="wifi-sync"
              disabled={running}
              onClick={() =>
                void act(async () => {
                  const files = await wifiSync();
                  return files.length ? `${files.length}장 받음` : "새 사진이 없어요";
                })
              }
            >
              카메라에서 새 사진 받기
            </button>
            <button data-testid="wifi-disconnect" onClick={() => void wifiDisconnect()}>
              연결 끊기
            </button>
          </div>
        </>
      )}
      {msg ? <p className="sec-label cam-note wifi-msg">{msg}</p> : null}
      {err ? <p className="sec-err">{err}</p> : null}
    </Section>
  );
}

const CAPTURE_TOKENS = ["session", "seq", "seq4", "seq6", "name", "date", "date6", "date4", "time"];
const DEFAULT_TEMPLATE = "{session}_{seq}";

/** The number a typed "next number" stores: the whole part, at least 1; null changes nothing. */
export function typedStart(text: string): number | null {
  const t = text.trim();
  if (!t) return null;
  const n = Number(t);
  return Number.isFinite(n) ? Math.max(1, Math.floor(n)) : null;
}

export function NamingSection() {
  const [template, setTemplate] = useState(() => settings.captureName.read());
  const [next, setNext] = useState(1);
  const [draft, setDraft] = useState<string | null>(null);
  const images = useStore((s) => s.listing?.images);
  const session = useStore((s) => s.session);
  const recompute = useCallback(() => {
    void syncCaptureNaming().then(setNext);
  }, []);
  useEffect(() => {
    const t = setTimeout(recompute, 0);
    return () => clearTimeout(t);
  }, [template, images, session, recompute]);
  useEffect(() => {
    window.addEventListener("halvane-capcounter", recompute);
    return () => window.removeEventListener("halvane-capcounter", recompute);
  }, [recompute]);
  const base = captureBaseName(template || DEFAULT_TEMPLATE, next, "P1000123", currentSessionName(), new Date());
  return (
    <Section title="Next Capture Naming">
      <div className="sec-row">
        <TokenField
          value={template}
          tokens={CAPTURE_TOKENS}
          onChange={(v) => {
            setTemplate(v);
            settings.captureName.write(v);
          }}
        />
      </div>
      <div className="sec-row">
        <span className="sec-label">다음 번호</span>
        <input
          type="number"
          min={1}
          className="cap-next"
          value={draft ?? String(next)}
          onBlur={() => setDraft(null)}
          onChange={(e) => {
            setDraft(e.target.value);
            const n = typedStart(e.target.value);
            if (n === null) return;
            settings.captureStart.write(n);
            recompute();
          }}
        />
        <button
          title="폴더에 있는 번호 다음부터 자동으로"
          onClick={() => {
            settings.captureStart.clear();
            recompute();
          }}
        >
          자동
        </button>
      </div>
      <div className="sec-row cap-preview" data-notr="">
        {`→ ${base}.RW2`}
      </div>
      <p className="sec-label cam-note">{shownShortcutText(tr("⌥⌘K: 번호 하나 줄이기 (다시 찍기)"))}</p>
    </Section>
  );
}

export function OverlaySection() {
  const overlay = useStore((s) => s.overlay);
  const loaded = useStore((s) => !!s.current);
  const input = useRef<HTMLInputElement>(null);
  const set = (patch: Partial<StoreState["overlay"]>) => useStore.getState().set({ overlay: { ...useStore.getState().overlay, ...patch } });
  return (
    <Section title="Overlay" defaultOpen={loaded}>
      <div className="sec-row">
        <button onClick={() => input.current?.click()}>이미지 선택…</button>
        <input
          ref={input}
          type="file"
          accept="image/png,image/jpeg,image/webp"
          hidden
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (!file) return;
            if (overlay.url) URL.revokeObjectURL(overlay.url);
            set({ url: URL.createObjectURL(file), name: file.name, show: true });
          }}
        />
        {overlay.url ? (
          <button
            onClick={() => {
              URL.revokeObjectURL(overlay.url!);
              set({ url: null, name: "" });
            }}
          >
            제거
          </button>
        ) : null}
      </div>
      {overlay.url ? (
        <>
          <div className="sec-row sec-label" data-notr="">
            {overlay.name}
          </div>
          <Toggle label="오버레이 보기" value={overlay.show} onChange={(v) => set({ show: v })} />
          <Slider label="Opacity" min={0} max={100} step={1} value={overlay.opacity} def={50} onChange={(v) => set({ opacity: v })} />
          <Slider label="Size" min={10} max={200} step={1} value={overlay.scale} def={100} onChange={(v) => set({ scale: v })} />
          <Slider label="Horizontal" min={-50} max={50} step={1} value={overlay.x} def={0} onChange={(v) => set({ x: v })} />
          <Slider label="Vertical" min={-50} max={50} step={1} value={overlay.y} def={0} onChange={(v) => set({ y: v })} />
        </>
      ) : (
        <p className="sec-label cam-note">잡지 표지·레이아웃 PNG를 올려 놓고 구도를 맞춰 촬영하세요.</p>
      )}
    </Section>
  );
}

type AutoMode = StoreState["autoMode"];
const MODES: readonly [AutoMode, string, string][] = [
  ["defaults", "카메라 기본값", "새 컷은 카메라 기본 프로파일·기본값으로 시작해요."],
  ["last", "직전 컷에서 복사", "새 컷마다 바로 앞 컷의 보정(크롭·레이어 포함, 잡티 제거 제외)을 그대로 가져와요."],
  ["snapshot", "지금 사진의 보정 (크롭·레이어 제외)", "이 옵션을 고를 때의 사진 보정을 새 컷에 적용해요."],
  ["clipboard", "복사해 둔 보정 (⌘⇧C)", "⌘⇧C로 복사해 둔 보정을 새 컷에 붙여요."],
  ["style", "내 스타일…", "고른 스타일을 새 컷에 적용해요."],
];

/** The current photo's adjustments a new capture takes: everything but its framing, layers and spots. */
export function snapshotAdjust(adjust: Record<string, unknown>): Record<string, unknown> {
  const { crop: _c, rotate: _r, flipH: _f, layers: _l, spots: _s, ...rest } = structuredClone(adjust);
  return rest;
}

/** Chooses what new captures receive; a snapshot without a current photo is refused. */
export async function chooseAutoMode(mode: AutoMode): Promise<void> {
  const s = useStore.getState();
  if (mode !== "snapshot") return s.set({ autoMode: mode, autoAdjust: null });
  const rec = s.current ? s.sidecars[s.current] : undefined;
  if (!rec) return notify("기준이 될 사진을 먼저 고르세요");
  s.set({ autoMode: "snapshot", autoAdjust: snapshotAdjust(rec.adjust as unknown as Record<string, unknown>) as StoreState["autoAdjust"] });
}

export function AdjustmentsSection() {
  const mode = useStore((s) => s.autoMode);
  const style = useStore((s) => s.autoStyle);
  const presets = useStore((s) => s.presets);
  const explain = MODES.find(([m]) => m === mode)?.[2] ?? "";
  return (
    <Section title="Next Capture Adjustments">
      <label className="sec-row">
        <span className="sec-label">새 컷 보정</span>
        <select value={mode} onChange={(e) => void chooseAutoMode(e.target.value as AutoMode)}>
          {MODES.map(([m, label]) => (
            <option key={m} value={m}>
              {shownShortcutText(tr(label))}
            </option>
          ))}
        </select>
      </label>
      {mode === "style" ? (
        <label className="sec-row">
          <span className="sec-label">스타일</span>
          <select value={style ?? ""} onChange={(e) => useStore.getState().set({ autoStyle: e.target.value || null })}>
            <option value="">고르세요</option>
            <optgroup label="내 스타일">
              {presets.map((p) => (
                <option key={p.name} value={p.name}>
                  {p.name}
                </option>
              ))}
            </optgroup>
            <optgroup label="기본 스타일">
              {BUILTIN_STYLES.map((b) => (
                <option key={b.name} value={b.name}>
                  {tr(b.name)}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
      ) : null}
      <p className="sec-label cam-note">{shownShortcutText(tr(explain))}</p>
    </Section>
  );
}

type NextMeta = { keywords?: string[]; creator?: string; copyright?: string; rating?: number; label?: string };
const LABEL_COLORS = ["red", "yellow", "green", "blue", "purple"];

/** The metadata without its empty fields. */
export function cleanMeta(m: NextMeta): NextMeta {
  const out: NextMeta = {};
  const words = (m.keywords ?? []).map((k) => k.trim()).filter(Boolean);
  if (words.length) out.keywords = words;
  if (m.creator?.trim()) out.creator = m.creator;
  if (m.copyright?.trim()) out.copyright = m.copyright;
  if (typeof m.rating === "number" && m.rating >= 1 && m.rating <= 5) out.rating = m.rating;
  if (m.label && LABEL_COLORS.includes(m.label)) out.label = m.label;
  return out;
}

function writeMeta(meta: NextMeta | null): void {
  useStore.getState().set({ autoMeta: meta as StoreState["autoMeta"] });
  settings.nextMeta.write(meta as Record<string, unknown> | null);
}

export function MetadataSection() {
  const meta = useStore((s) => s.autoMeta) as NextMeta | null;
  const current = useStore((s) => (s.current ? s.sidecars[s.current]?.meta : undefined));
  const [kw, setKw] = useState(() => (meta?.keywords ?? []).join(", "));
  const set = (patch: NextMeta) => writeMeta(cleanMeta({ ...(meta ?? {}), ...patch }));
  return (
    <Section title="Next Capture Metadata" defaultOpen={false}>
      <Toggle
        label="새로 찍은 사진에 메타데이터 넣기"
        value={!!meta}
        onChange={(on) => {
          setKw("");
          writeMeta(on ? {} : null);
        }}
      />
      {meta ? (
        <>
          <label className="sec-row">
            <span className="sec-label">키워드</span>
            <input
              type="text"
              value={kw}
              placeholder="고객명, 촬영명…"
              onChange={(e) => {
                setKw(e.target.value);
                set({ keywords: e.target.value.split(",") });
              }}
            />
          </label>
          <label className="sec-row">
            <span className="sec-label">Editor</span>
            <input type="text" value={meta.creator ?? ""} placeholder="이름" onChange={(e) => set({ creator: e.target.value })} />
          </label>
          <label className="sec-row">
            <span className="sec-label">저작권</span>
            <input type="text" value={meta.copyright ?? ""} placeholder="© 2026 …" onChange={(e) => set({ copyright: e.target.value })} />
          </label>
          <div className="sec-row">
            <select value={meta.rating ?? 0} onChange={(e) => set({ rating: Number(e.target.value) || undefined })}>
              <option value={0}>별점 그대로</option>
              {[1, 2, 3, 4, 5].map((n) => (
                <option key={n} value={n}>
                  {"★".repeat(n)}
                </option>
              ))}
            </select>
            <select value={meta.label ?? ""} onChange={(e) => set({ label: e.target.value || undefined })}>
              <option value="">태그 그대로</option>
              {LABEL_COLORS.map((c) => (
                <option key={c} value={c}>
                  {c}
                </option>
              ))}
            </select>
          </div>
          {current ? (
            <button
              title="지금 사진의 키워드·Editor·저작권을 가져와요"
              onClick={() => {
                const words = Array.isArray(current.keywords) ? current.keywords : [];
                setKw(words.join(", "));
                set({
                  keywords: words,
                  creator: typeof current.creator === "string" ? current.creator : undefined,
                  copyright: typeof current.copyright === "string" ? current.copyright : undefined,
                });
              }}
            >
              지금 사진에서 가져오기
            </button>
          ) : null}
        </>
      ) : null}
    </Section>
  );
}
