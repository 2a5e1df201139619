// The Metadata tab: viewer annotations, captions and keywords of the selection, the keyword
// library, metadata presets and the shooting data of the current photo.

import { useEffect, useState, type KeyboardEvent } from "react";
import { api } from "../../core/api";
import { ask, confirmBox } from "../../frame/dialogs";
import { tr, useLang } from "../../i18n";
import { currentInfo, useStore } from "../../store";
import { Slider } from "../controls/Slider";
import { Toggle } from "../controls/Small";
import { Section } from "../Section";
import {
  addKeywords,
  allHave,
  applyMetaPreset,
  cleanPreset,
  createLibrary,
  exifRows,
  gpsOf,
  keywordGroups,
  keywordSuggestions,
  mapUrl,
  metaPresets,
  removeKeyword,
  splitKeywords,
  toggleKeyword,
  type KeywordGroup,
  type Library,
  type MetaPreset,
} from "../metaOps";

export const ANNOT_COLORS = ["#ff3b30", "#ffcc00", "#34c759", "#0a84ff", "#ffffff", "#000000"];

const say = (t: string) => useStore.getState().say(t);

export const keywordLib = createLibrary<KeywordGroup>(
  "keywordLib",
  keywordGroups,
  { blocked: "키워드 라이브러리를 읽지 못해 바꾼 내용을 저장하지 않았어요", failed: "키워드 라이브러리를 저장하지 못했어요:" },
  () => api,
  say,
);
export const metaPresetLib = createLibrary<MetaPreset>(
  "metaPresets",
  metaPresets,
  { blocked: "메타데이터 프리셋을 읽지 못해 바꾼 내용을 저장하지 않았어요", failed: "메타데이터 프리셋을 저장하지 못했어요:" },
  () => api,
  say,
);

const fileName = (address: string) => address.slice(address.lastIndexOf("/") + 1);
const keywordsOf = (m: { keywords?: unknown } | undefined): string[] => (Array.isArray(m?.keywords) ? (m.keywords as unknown[]).filter((k): k is string => typeof k === "string") : []);

/** An entry field whose Enter hands its text over and empties it. */
function EntryField({ placeholder, onEnter }: { placeholder: string; onEnter: (text: string) => void }) {
  const [text, setText] = useState("");
  return (
    <input
      className="meta-entry"
      value={text}
      placeholder={tr(placeholder)}
      onChange={(e) => setText(e.target.value)}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        e.stopPropagation();
        if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
        onEnter(text);
        setText("");
      }}
    />
  );
}

export function AnnotationsSection() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const stored = useStore((s) => (s.current ? s.sidecars[s.current]?.meta.annotations : undefined));
  const strokes: unknown[] = Array.isArray(stored) ? stored : [];
  const annot = useStore((s) => s.annot);
  const drawing = useStore((s) => s.tool === "annotate");
  if (!current) return null;
  const setAnnot = (p: Partial<typeof annot>) => useStore.setState({ annot: { ...useStore.getState().annot, ...p } });
  // Annotations belong to the photo on screen, never to the rest of the selection.
  const write = (list: unknown[]) => void useStore.getState().setMeta({ annotations: list as never }, [current], false);
  return (
    <Section title="Annotations" id="annotations">
      <div className="sec-row">
        <button className={drawing ? "on" : ""} onClick={() => useStore.getState().setTool(drawing ? "hand" : "annotate")}>
          {drawing ? tr("그리는 중") : `✎ ${tr("그리기")}`}
        </button>
        <button disabled={!strokes.length} onClick={() => write(strokes.slice(0, -1))}>
          {tr("되돌리기")}
        </button>
        <button disabled={!strokes.length} onClick={() => write([])}>
          {tr("모두 지우기")}
        </button>
      </div>
      <div className="sec-row">
        {ANNOT_COLORS.map((c) => (
          <button key={c} className={`annot-sw${annot.color === c ? " on" : ""}`} style={{ background: c }} title={c} onClick={() => setAnnot({ color: c })} />
        ))}
      </div>
      <Slider label="Size" value={annot.width} min={1} max={12} step={1} def={3} onChange={(width) => setAnnot({ width })} />
      <div className="sec-row">
        <Toggle label={tr("주석 보기")} value={annot.show} onChange={(show) => setAnnot({ show })} />
      </div>
      <div className="sec-text">{tr("주석은 메모용이라 내보낸 사진에는 들어가지 않아요.")}</div>
    </Section>
  );
}

const TEXT_FIELDS = [
  { key: "title", label: "Title" },
  { key: "caption", label: "Caption", lines: 2 },
  { key: "creator", label: "Creator", placeholder: "촬영자 이름" },
  { key: "copyright", label: "Copyright", placeholder: "© 2026 …" },
] as const;

export function MetadataSection() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const meta = useStore((s) => (s.current ? s.sidecars[s.current]?.meta : undefined));
  const count = useStore((s) => (s.selected.length ? s.selected.length : s.current ? 1 : 0));
  const sidecars = useStore((s) => s.sidecars);
  const title = count > 1 ? `Metadata · ${count}${tr("장 선택")}` : "Metadata";
  if (!current) return null;
  const own = keywordsOf(meta);
  const suggestions = keywordSuggestions(sidecars, current);
  return (
    <Section title={title} id="iptc">
      {TEXT_FIELDS.map((f) => {
        const value = typeof meta?.[f.key] === "string" ? (meta[f.key] as string) : "";
        const props = {
          className: "meta-text",
          value,
          placeholder: "placeholder" in f ? tr(f.placeholder) : undefined,
          onChange: (e: { target: { value: string } }) => void useStore.getState().setMeta({ [f.key]: e.target.value }, undefined, false),
          onKeyDown: (e: KeyboardEvent) => e.stopPropagation(),
        };
        return (
          <label key={f.key} className="meta-field">
            <span>{f.label}</span>
            {"lines" in f ? <textarea rows={f.lines} {...props} /> : <input {...props} />}
          </label>
        );
      })}
      <div className="meta-field">
        <span>Keywords</span>
        <div className="chips">
          {own.map((k) => (
            <span key={k} className="chip" data-notr="">
              {k}
              <button title="Remove" onClick={() => void removeKeyword(k)}>
                ×
              </button>
            </span>
          ))}
        </div>
      </div>
      <div className="sec-row">
        <EntryField placeholder="키워드 입력 후 Enter (쉼표로 여러 개)" onEnter={(t) => void addKeywords(splitKeywords(t))} />
      </div>
      {suggestions.length > 0 && (
        <div className="chips sec-row">
          {suggestions.map((k) => (
            <button key={k} className="chip add" data-notr="" onClick={() => void addKeywords([k])}>
              + {k}
            </button>
          ))}
        </div>
      )}
      <div className="sec-text">
        {tr("선택한 ")}
        {count}
        {tr("장에 함께 적용돼요. JPEG로 내보낼 때 XMP로 들어가요.")}
      </div>
    </Section>
  );
}

function useLibrary<T>(lib: Library<T>): { list: T[]; unsaved: boolean; read: boolean } {
  useEffect(() => void lib.load(), [lib]);
  const list = lib.use((s) => s.list);
  const unsaved = lib.use((s) => s.unsaved);
  const read = lib.use((s) => s.read !== "no");
  return { list, unsaved, read };
}

function Unsaved({ on }: { on: boolean }) {
  return on ? <div className="sec-note">{tr("저장 안 됨")}</div> : null;
}

export function KeywordLibrarySection() {
  useLang((s) => s.lang);
  const { list, unsaved, read } = useLibrary(keywordLib);
  const selected = useStore((s) => s.selected);
  const current = useStore((s) => s.current);
  const sidecars = useStore((s) => s.sidecars);
  const state = { selected, current, sidecars };
  const addGroup = async () => {
    const name = (await ask(tr("새 키워드 그룹 이름"), tr("인물")))?.trim();
    if (!name) return;
    await keywordLib.change((l) => (l.some((g) => g.name === name) ? l : [...l, { name, keywords: [] }]));
  };
  // Shown once the library is read, so it opens by default when it has groups.
  if (!read) return null;
  return (
    <Section title="Keyword Library" id="kwlib" defaultOpen={list.length > 0}>
      <Unsaved on={unsaved} />
      {list.map((g) => (
        <div key={g.name} className="kw-group">
          <div className="sec-row">
            <b data-notr="">{g.name}</b>
            <button
              className="sec-btn"
              title={tr("그룹 삭제")}
              onClick={async () => {
                if (await confirmBox(`"${g.name}"${tr(" 키워드 그룹을 삭제할까요? 사진에 붙은 키워드는 그대로예요.")}`, tr("삭제"))) await keywordLib.change((l) => l.filter((x) => x.name !== g.name));
              }}
            >
              ×
            </button>
          </div>
          <div className="chips sec-row">
            {g.keywords.map((k) => (
              <button key={k} className={`chip clickable${allHave(state, k) ? " on" : ""}`} data-notr="" title={tr("선택한 사진에 붙이기 / 떼기")} onClick={() => void toggleKeyword(k)}>
                {k}
              </button>
            ))}
          </div>
          <div className="sec-row">
            <EntryField
              placeholder="키워드 추가 후 Enter"
              onEnter={(t) => {
                const words = splitKeywords(t);
                if (words.length) void keywordLib.change((l) => l.map((x) => (x.name === g.name ? { ...x, keywords: [...new Set([...x.keywords, ...words])] } : x)));
              }}
            />
          </div>
        </div>
      ))}
      <div className="sec-row">
        <button onClick={() => void addGroup()}>{tr("+ 키워드 그룹")}</button>
      </div>
    </Section>
  );
}

export function MetaPresetsSection() {
  useLang((s) => s.lang);
  const { list, unsaved, read } = useLibrary(metaPresetLib);
  const count = useStore((s) => s.selected.length || (s.current ? 1 : 0));
  const current = useStore((s) => s.current);
  const [applied, setApplied] = useState<string | null>(null);
  const tip = (p: MetaPreset) => [p.creator, p.copyright, p.keywords?.join(", ")].filter(Boolean).join(" · ");
  const make = async () => {
    const s = useStore.getState();
    const meta = s.current ? s.sidecars[s.current]?.meta : undefined;
    if (!meta) return;
    const creator = typeof meta.creator === "string" && meta.creator ? meta.creator : tr("내 정보");
    const name = (await ask(tr("메타데이터 프리셋 이름"), creator))?.trim();
    if (!name) return;
    const preset = cleanPreset({ name, title: meta.title, caption: meta.caption, creator: meta.creator as string | undefined, copyright: meta.copyright as string | undefined, keywords: keywordsOf(meta) });
    await metaPresetLib.change((l) => [...l.filter((p) => p.name !== name), preset]);
  };
  if (!read) return null;
  return (
    <Section title="Metadata Presets" id="metapresets" defaultOpen={list.length > 0}>
      <Unsaved on={unsaved} />
      {list.map((p) => (
        <div key={p.name} className="sec-row meta-preset">
          <span className="meta-preset-name" title={tip(p)} data-notr="">
            ▤ {p.name}
          </span>
          <button
            disabled={!count}
            onClick={async () => {
              const { changed } = await applyMetaPreset(p);
              setApplied(`${changed}${tr("장에 적용했어요")}`);
            }}
          >
            {tr("적용")}
          </button>
          <button className="sec-btn" title={tr("프리셋 삭제")} onClick={() => void metaPresetLib.change((l) => l.filter((x) => x.name !== p.name))}>
            ×
          </button>
        </div>
      ))}
      {applied && <div className="sec-text">{applied}</div>}
      <div className="sec-row">
        <button disabled={!current} title={tr("지금 사진의 제목·설명·Editor·저작권·키워드를 프리셋으로 저장")} onClick={() => void make()}>
          {tr("+ 지금 사진 정보로 프리셋 만들기")}
        </button>
      </div>
    </Section>
  );
}

export function ExifSection() {
  useLang((s) => s.lang);
  const current = useStore((s) => s.current);
  const info = useStore((s) => currentInfo(s));
  const meta = useStore((s) => (s.current ? s.sidecars[s.current]?.meta : undefined));
  if (!current) return null;
  const rows = exifRows(fileName(current), info, meta);
  const gps = info ? gpsOf(info) : null;
  return (
    <Section title="EXIF" id="exif">
      <table className="meta">
        <tbody>
          {rows.map((r) => (
            <tr key={r.label}>
              <td>{r.label}</td>
              <td data-notr="">{r.value}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {gps && (
        <div className="sec-row">
          <button title={tr("촬영 위치를 지도 앱에서 열어요")} onClick={() => void api.openUrl(mapUrl(gps.lat, gps.lon, fileName(current))).catch((e: unknown) => say(String(e)))}>
            📍 {tr("지도에서 보기")}
          </button>
        </div>
      )}
    </Section>
  );
}
