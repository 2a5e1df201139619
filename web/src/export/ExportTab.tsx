// The export tab: the recipe list and the editor of the chosen recipe, processing with its
// progress, copies of originals, the batch history and the way to print.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../core/api";
import type { JsonValue } from "../core/types";
import { defaultMeta } from "../develop/adjust";
import { sameJson } from "../store/record";
import { openContextMenu } from "../frame/contextMenu";
import { shownText } from "../frame/keys";
import { useLang } from "../i18n";
import { currentSessionName } from "../library/naming";
import { Section } from "../panels/Section";
import { Slider } from "../panels/controls/Slider";
import { Toggle } from "../panels/controls/Small";
import { TokenField } from "../panels/TokenField";
import { recipesReady, useStore } from "../store";
import { fileName, folderOf, joinPath, realPath } from "../store/address";
import { newRecipe, type Recipe, type Watermark } from "../store/recipes";
import { clearFinished, useEngine, type BatchEntry } from "./engine";
import { processImages, processUploads } from "../deliver/process";
import { useDeliver } from "../deliver/client";
import { useSessionGallery } from "../deliver/links";
import { extensionOf, isCloud, cloudFolder, photoTokens, recipeBaseName, recipeFolder, sessionLinked, setEnabled, SUGGESTED, uploadKind, withUsableRecipe, originalExtension } from "./recipeRules";
import { outputFolder } from "./outputFolder";
import { openPrint } from "./PrintDialog";
import { Choice } from "./Choice";

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function useRecipe(): { recipe: Recipe | undefined; index: number } {
  const index = useStore((s) => Math.max(0, Math.min(s.recipes.length - 1, s.recipeIdx)));
  const recipe = useStore((s) => s.recipes[index]);
  return { recipe, index };
}

/** "JPEG", "RAW 원본" or the format in capitals, with the long edge when one is set. */
export function recipeKind(r: Recipe): string {
  if (r.format === "original") return "RAW 원본";
  const kind = r.format === "jpeg" ? "JPEG" : r.format.toUpperCase();
  return r.longEdge > 0 ? `${kind} ${r.longEdge}px` : kind;
}

const UNUSABLE = "고객 갤러리가 있는 세션에서 쓸 수 있어요";
const ONE_CLOUD = "서버 업로드 레시피는 하나만 체크돼요 (체크한 레시피의 파일이 고객 갤러리에 올라가요)";

function RecipeRow({ r, i, on, linked }: { r: Recipe; i: number; on: boolean; linked: boolean }) {
  const cloud = isCloud(r);
  const unusable = cloud && !linked;
  const title = unusable ? UNUSABLE : cloud ? ONE_CLOUD : "Process에 포함";
  return (
    <div className={`recipe-row${on ? " on" : ""}`} onClick={() => useStore.getState().set({ recipeIdx: i })}>
      <input
        type="checkbox"
        title={title}
        disabled={unusable}
        checked={r.enabled && !unusable}
        onClick={(e) => e.stopPropagation()}
        onChange={(e) => useStore.getState().replaceRecipes(setEnabled(useStore.getState().recipes, i, e.target.checked))}
      />
      <span className="recipe-name">{r.name}</span>
      {cloud ? <span className={`recipe-cloud${r.enabled && linked ? " live" : ""}`}>☁</span> : null}
      <span className="recipe-kind">{recipeKind(r)}</span>
    </div>
  );
}

export function RecipesSection() {
  useLang((s) => s.lang);
  const recipes = useStore((s) => s.recipes);
  const session = useStore((s) => s.session);
  const { index, recipe } = useRecipe();
  useSessionGallery((s) => s.link);
  const linked = sessionLinked(session);
  // With no usable recipe on, the first local one is switched on once the list is loaded.
  useEffect(() => {
    let live = true;
    void recipesReady.then(() => {
      if (!live) return;
      const fixed = withUsableRecipe(useStore.getState().recipes, linked);
      if (fixed) useStore.getState().replaceRecipes(fixed);
    });
    return () => {
      live = false;
    };
  }, [recipes, linked]);
  const replace = (list: Recipe[], at: number) => useStore.getState().replaceRecipes(list, at);
  const add = (r: Recipe) => replace([...recipes, r], recipes.length);
  const groups: [string, number[]][] = [
    ["클라우드", recipes.flatMap((r, i) => (isCloud(r) ? [i] : []))],
    ["로컬", recipes.flatMap((r, i) => (isCloud(r) ? [] : [i]))],
  ];
  const cloud = recipe ? isCloud(recipe) : false;
  return (
    <Section title="Process Recipes">
      {groups.map(([label, ids]) =>
        ids.length ? (
          <div key={label} className="recipe-group">
            <div className="sec-label recipe-group-h">{label}</div>
            {ids.map((i) => (
              <RecipeRow key={recipes[i].id} r={recipes[i]} i={i} on={i === index} linked={linked} />
            ))}
          </div>
        ) : null,
      )}
      <div className="sec-row">
        <button onClick={() => add(newRecipe(`Recipe ${recipes.length + 1}`))}>+ 새 레시피</button>
        <button
          onClick={(e) =>
            openContextMenu(
              e,
              SUGGESTED.map((s) => ({ label: s.label, run: () => add(s.make()) })),
            )
          }
        >
          + 추천…
        </button>
        {recipe && !cloud ? (
          <button onClick={() => add({ ...structuredClone(recipe), id: newRecipe().id, name: `${recipe.name} 복사본` })}>복제</button>
        ) : null}
        <button
          disabled={!recipe || cloud || recipes.length <= 1}
          onClick={() => replace(recipes.filter((_, i) => i !== index), Math.max(0, index - 1))}
        >
          삭제
        </button>
      </div>
    </Section>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="recipe-field">
      <span className="sec-label">{label}</span>
      {children}
    </label>
  );
}

const FORMATS: [string, string][] = [
  ["jpeg", "JPEG"],
  ["tiff16", "TIFF 16-bit"],
  ["tiff8", "TIFF 8-bit"],
  ["png", "PNG"],
  ["heic", "HEIF 10-bit"],
  ["avif", "AVIF 10-bit"],
  ["psd", "PSD 16-bit"],
  ["original", "원본 (RAW 그대로 복사)"],
];
const DPIS: [number, string][] = [[0, "기본 (72)"], [72, "72"], [150, "150"], [240, "240"], [300, "300"], [350, "350"]];
const COMPRESSIONS: [string, string][] = [["none", "없음"], ["lzw", "LZW (무손실)"], ["zip", "ZIP (무손실)"]];
const SPACES: [string, string][] = [["srgb", "sRGB IEC61966-2.1"], ["adobergb", "Adobe RGB (1998)"], ["p3", "Display P3"]];
const SCALES: [string, string][] = [
  ["long", "긴 변"],
  ["short", "짧은 변"],
  ["width", "가로 너비"],
  ["height", "세로 높이"],
  ["dims", "가로 × 세로 안에 맞춤"],
  ["percent", "비율 (%)"],
  ["mp", "메가픽셀"],
];
const LONG_EDGE_OPTIONS: [number, string][] = [0, 6000, 4000, 3000, 2560, 2048, 1600, 1080, 1000].map((v) => [v, v ? `${v} px` : "Full size"]);
const MARK_KINDS: [string, string][] = [["text", "텍스트"], ["image", "로고 이미지"]];
const MARK_COLOURS: [string, string][] = [["white", "흰색"], ["black", "검정"]];
const POSITIONS: [string, string][] = [["br", "오른쪽 아래"], ["bl", "왼쪽 아래"], ["tr", "오른쪽 위"], ["tl", "왼쪽 위"], ["c", "가운데"]];
const UPLOAD_LABELS: Record<string, string> = { jpeg1000: "JPEG 1000px", jpeg: "JPEG 원본 해상도", raw: "RAW 원본" };
const NAMING_TOKENS = ["session", "name", "seq", "seq4", "seq6", "date", "date6", "date4", "time", "camera", "rating", "recipe"];
const SUBFOLDER_TOKENS = ["session", "date", "date6", "date4", "camera", "recipe", "rating"];
const ICC_PICK = "__pick__";

const num = (v: unknown, d = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : d);

function NumberField({ value, min, max, step, disabled, onChange }: { value: number; min: number; max: number; step: number; disabled?: boolean; onChange: (v: number) => void }) {
  return (
    <input
      type="number"
      value={value}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      onKeyDown={(e) => e.stopPropagation()}
      onChange={(e) => onChange(Math.min(max, Math.max(min, Number(e.target.value) || 0)))}
    />
  );
}

function ScaleValue({ r, set, off }: { r: Recipe; set: (p: Partial<Recipe>) => void; off: boolean }) {
  const mode = typeof r.scaleMode === "string" && r.scaleMode ? r.scaleMode : "long";
  if (mode === "long") {
    return (
      <Field label="Long edge">
        <Choice disabled={off} value={r.longEdge} options={LONG_EDGE_OPTIONS} onChange={(v) => set({ longEdge: v })} />
      </Field>
    );
  }
  if (mode === "percent") return <Field label="%"><NumberField disabled={off} value={num(r.scalePct, 100)} min={1} max={400} step={1} onChange={(v) => set({ scalePct: v })} /></Field>;
  if (mode === "mp") return <Field label="MP"><NumberField disabled={off} value={num(r.scaleMP)} min={0} max={400} step={0.5} onChange={(v) => set({ scaleMP: v })} /></Field>;
  const w = <NumberField disabled={off} value={num(r.scaleW)} min={0} max={30000} step={10} onChange={(v) => set({ scaleW: v })} />;
  const h = <NumberField disabled={off} value={num(r.scaleH)} min={0} max={30000} step={10} onChange={(v) => set({ scaleH: v })} />;
  if (mode === "height") return <Field label="px">{h}</Field>;
  if (mode === "dims") return <Field label="px">{w} × {h}</Field>;
  return <Field label="px">{w}</Field>;
}

function readDataUrl(file: File): Promise<string> {
  return new Promise((ok, fail) => {
    const rd = new FileReader();
    rd.onload = () => ok(String(rd.result));
    rd.onerror = () => fail(rd.error ?? new Error("read"));
    rd.readAsDataURL(file);
  });
}

function WatermarkFields({ wm, set }: { wm: Watermark; set: (p: Partial<Watermark>) => void }) {
  const file = useRef<HTMLInputElement>(null);
  const image = wm.kind === "image";
  return (
    <div className="recipe-block">
      <Toggle label="워터마크" value={wm.enabled} onChange={(v) => set({ enabled: v })} />
      {wm.enabled ? (
        <>
          <Field label="">
            <Choice value={image ? "image" : "text"} options={MARK_KINDS} onChange={(v) => set({ kind: v })} />
          </Field>
          {image ? (
            <div className="sec-row">
              <button onClick={() => file.current?.click()}>{wm.image ? "로고 바꾸기…" : "로고 선택… (PNG)"}</button>
              <input
                ref={file}
                type="file"
                accept="image/png,image/jpeg,image/webp"
                style={{ display: "none" }}
                onChange={(e) => {
                  const f = e.target.files?.[0];
                  if (f) void readDataUrl(f).then((url) => set({ image: url }));
                  e.target.value = "";
                }}
              />
            </div>
          ) : (
            <Field label="">
              <input value={wm.text} onKeyDown={(e) => e.stopPropagation()} onChange={(e) => set({ text: e.target.value })} />
            </Field>
          )}
          <Slider label="Size" value={wm.size} min={1} max={15} step={0.5} def={3} fmt={(v) => `${v}%`} onChange={(v) => set({ size: v })} />
          <Slider label="Opacity" value={wm.opacity} min={5} max={100} step={1} def={60} onChange={(v) => set({ opacity: v })} />
          <Field label="Position">
            <Choice value={wm.position} options={POSITIONS} onChange={(v) => set({ position: v })} />
          </Field>
          {image ? null : (
            <Field label="">
              <Choice value={wm.color} options={MARK_COLOURS} onChange={(v) => set({ color: v })} />
            </Field>
          )}
        </>
      ) : null}
    </div>
  );
}

/** Where the current photo's file of the recipe would go, as the editor previews it. */
function outputPreview(r: Recipe): string {
  const s = useStore.getState();
  const address = s.current ?? joinPath(s.listing?.path ?? "", "IMG_0001.CR3");
  const tokens = photoTokens(address, 0, s.infos[realPath(address)] ?? null, s.sidecars[address]?.meta ?? null, r, currentSessionName());
  const folder = recipeFolder(address, r, tokens, s.session);
  const ext = r.format === "original" ? originalExtension(address) : extensionOf(r.format);
  const tail = folder.split("/").filter(Boolean).slice(-2).join("/");
  return `→ …/${tail}/${recipeBaseName(r, tokens)}.${ext}`;
}

async function desktopFolder(): Promise<string | undefined> {
  try {
    const dirs = (await api.homeDirs()) as { name: string; path: string }[];
    return dirs.find((d) => d.name === "Desktop")?.path;
  } catch {
    return undefined;
  }
}

export function RecipeEditor() {
  useLang((s) => s.lang);
  const { recipe: r, index } = useRecipe();
  const proof = useStore((s) => s.proof);
  useStore((s) => s.current);
  useStore((s) => s.session);
  if (!r) return null;
  const set = (p: Partial<Recipe>) => useStore.getState().setRecipe(index, p);
  const setWm = (p: Partial<Watermark>) => set({ watermark: { ...r.watermark, ...p } });
  const cloud = isCloud(r);
  const off = cloud;
  const raster = r.format !== "original";
  const jpegOrTiff = r.format === "jpeg" || r.format.startsWith("tiff");
  const session = useStore.getState().session;
  const pickFolder = async () => {
    const s = useStore.getState();
    const start = r.folder || (s.current ? outputFolder(s.current, null, s.session) : "") || (await desktopFolder());
    const chosen = await api.pickFolder(start || undefined);
    if (chosen) set({ folder: chosen });
  };
  const pickIcc = async () => {
    const chosen = await api.pickFile("ICC 프로파일 (RGB 출력용)", ["icc", "icm"]);
    if (chosen) set({ colorspace: `icc:${chosen}` });
  };
  const pickApp = async () => {
    const chosen = await api.pickApp();
    if (chosen) set({ openWith: chosen });
  };
  const iccFile = r.colorspace.startsWith("icc:") ? r.colorspace.slice(4) : "";
  const app = typeof r.openWith === "string" ? r.openWith : "";
  const kind = uploadKind(r);
  const current = useStore.getState().current;
  return (
    <Section id="recipe" title={`Recipe · ${r.name}`}>
      <WatermarkFields wm={r.watermark} set={setWm} />
      <div className="recipe-block">
        <Toggle label="소프트 프루프 (이 레시피 결과로 미리보기)" value={proof.on} onChange={(v) => useStore.getState().set({ proof: { ...proof, on: v } })} />
        {proof.on ? (
          <>
            <Toggle label="색역 밖 표시 (회색)" value={proof.gamut} onChange={(v) => useStore.getState().set({ proof: { ...proof, gamut: v } })} />
            <Toggle label="종이 흰색 시뮬레이션 (ICC 프로파일)" value={!!proof.paper} onChange={(v) => useStore.getState().set({ proof: { ...proof, paper: v } })} />
          </>
        ) : null}
      </div>
      {cloud ? (
        <div className="sec-note recipe-cloud-note">
          <span>{kind ? `☁ 서버 업로드 레시피 · 고객 갤러리가 받는 파일: ${UPLOAD_LABELS[kind]}` : "☁ 서버 업로드 레시피"}</span>
          <span>설정은 정해져 있어요. 워터마크만 바꿀 수 있어요.</span>
        </div>
      ) : null}
      <div className="recipe-block">
        <Field label="Name">
          <input disabled={off} value={r.name} onKeyDown={(e) => e.stopPropagation()} onChange={(e) => set({ name: e.target.value })} />
        </Field>
        <Field label="Format">
          <Choice disabled={off} value={r.format} options={FORMATS} onChange={(v) => set({ format: v })} />
        </Field>
        {raster ? null : <div className="sec-help">현상하지 않고 원본 파일을 그대로 복사해요. 아래 크기·색 설정은 쓰지 않아요.</div>}
        {raster && jpegOrTiff ? (
          <Field label="DPI">
            <Choice disabled={off} value={r.dpi} options={DPIS} onChange={(v) => set({ dpi: v })} />
          </Field>
        ) : null}
        {raster && ["jpeg", "heic", "avif"].includes(r.format) ? (
          <Slider label="Quality" value={r.quality} min={0} max={100} step={1} def={92} onChange={(v) => !off && set({ quality: v })} />
        ) : null}
        {raster && r.format.startsWith("tiff") ? (
          <Field label="">
            <Choice disabled={off} value={typeof r.tiffCompression === "string" ? r.tiffCompression : "none"} options={COMPRESSIONS} onChange={(v) => set({ tiffCompression: v })} />
          </Field>
        ) : null}
        {raster ? (
          <>
            <Field label="ICC Profile">
              <select
                disabled={off}
                value={iccFile ? r.colorspace : r.colorspace}
                onChange={(e) => (e.target.value === ICC_PICK ? void pickIcc() : set({ colorspace: e.target.value }))}
              >
                {SPACES.map(([v, l]) => (
                  <option key={v} value={v}>
                    {l}
                  </option>
                ))}
                {iccFile ? <option value={r.colorspace}>{fileName(iccFile)}</option> : null}
                <option value={ICC_PICK}>ICC 파일 고르기… (인쇄소·용지 프로파일)</option>
              </select>
            </Field>
            <Field label="Scale">
              <Choice disabled={off} value={typeof r.scaleMode === "string" && r.scaleMode ? r.scaleMode : "long"} options={SCALES} onChange={(v) => set({ scaleMode: v })} />
            </Field>
            <ScaleValue r={r} set={set} off={off} />
            <Slider label="Output sharpening" value={num(r.outSharpen)} min={0} max={100} step={1} def={0} onChange={(v) => !off && set({ outSharpen: v })} />
          </>
        ) : null}
      </div>
      <div className="recipe-block">
        <div className="sec-label">Naming</div>
        {off ? <div className="recipe-fixed">{r.naming}</div> : <TokenField value={r.naming} tokens={NAMING_TOKENS} onChange={(v) => set({ naming: v })} />}
        <Field label="Output">
          {cloud ? (
            <span className="recipe-path">{current ? cloudFolder(current, session) : '(세션 폴더 안의 "세션 이름_Cloud" 폴더)'}</span>
          ) : (
            <span className="recipe-path-row">
              <span className="recipe-path" title={r.folder}>{r.folder || "세션 Output 폴더"}</span>
              {r.folder ? <button title="세션 Output 폴더" onClick={() => set({ folder: "" })}>↺</button> : null}
              <button onClick={() => void pickFolder()}>…</button>
            </span>
          )}
        </Field>
        {cloud ? null : (
          <>
            <div className="sec-label">Subfolder</div>
            <TokenField value={r.subfolder} tokens={SUBFOLDER_TOKENS} placeholder="예: Web (/ 로 폴더 구분)" onChange={(v) => set({ subfolder: v })} />
          </>
        )}
        <div className="recipe-preview">{outputPreview(r)}</div>
      </div>
      <div className="recipe-block">
        <Toggle label="촬영 위치(GPS) 빼기" value={r.stripGps === true} disabled={off} onChange={(v) => set({ stripGps: v })} />
        <Toggle label="카메라 EXIF 빼기 (촬영 정보·시간)" value={r.noExif === true} disabled={off} onChange={(v) => set({ noExif: v })} />
        <Toggle label="IPTC 빼기 (제목·키워드·저작권)" value={r.noIptc === true} disabled={off} onChange={(v) => set({ noIptc: v })} />
        <Field label="열기">
          <span className="recipe-path-row">
            <span className="recipe-path">{app ? fileName(app).replace(/\.(app|desktop)$/, "") : "내보낸 뒤 열지 않음"}</span>
            <button disabled={off} onClick={() => void pickApp()}>앱…</button>
            {app ? <button disabled={off} onClick={() => set({ openWith: undefined })}>✕</button> : null}
          </span>
        </Field>
      </div>
    </Section>
  );
}

export function ProcessSection() {
  useLang((s) => s.lang);
  const recipes = useStore((s) => s.recipes);
  const selected = useStore((s) => s.selected);
  const status = useStore((s) => s.status);
  const exporting = useEngine((s) => s.exporting);
  const upload = useDeliver((s) => s.upload);
  const chained = useDeliver((s) => s.chained);
  const link = useSessionGallery((s) => s.link);
  const { recipe } = useRecipe();
  const [last, setLast] = useState<ProgressView | null>(null);
  const view = progressView(exporting, upload, chained);
  useEffect(() => {
    if (view) setLast(view);
  }, [view?.fraction, view?.label, view?.file]); // eslint-disable-line react-hooks/exhaustive-deps
  const on = recipes.filter((r) => r.enabled).length;
  const n = selected.length;
  const uploads = processUploads(link);
  const label = exporting ? `Exporting ${exporting.done + 1}/${exporting.total}…` : `Process ${n} image${n === 1 ? "" : "s"}${uploads ? " → 업로드" : ""}`;
  const reveal = () => {
    const s = useStore.getState();
    if (!s.current || !recipe) return;
    const tokens = photoTokens(s.current, 0, s.infos[realPath(s.current)] ?? null, s.sidecars[s.current]?.meta ?? null, recipe, currentSessionName());
    void api.reveal(recipeFolder(s.current, recipe, tokens, s.session)).catch((e: unknown) => s.say(message(e)));
  };
  const shown = view ?? last;
  return (
    <Section title="Process">
      <div className="sec-help">{`켜진 레시피 ${on}개로 한 번에 내보내요.`}</div>
      <div className="sec-row">
        <button className="primary" data-testid="process-button" disabled={!!exporting || !n} onClick={() => void processImages([...useStore.getState().selected])}>
          {label}
        </button>
        <button onClick={reveal}>Reveal</button>
      </div>
      <div className={`export-progress${view ? " open" : ""}`}>
        {shown ? (
          <>
            <div className="export-bar">
              <div style={{ width: `${100 * shown.fraction}%` }} />
            </div>
            <div className="sec-label">{shown.label}</div>
            {shown.file ? <div className="sec-label">{shown.file}</div> : null}
          </>
        ) : null}
      </div>
      {status ? <div className="export-status">{status}</div> : null}
    </Section>
  );
}

interface ProgressView {
  fraction: number;
  label: string;
  file: string;
}

/** The progress panel: the export, then its uploads; each takes half the bar when one follows the other. */
export function progressView(
  exporting: { done: number; total: number } | null,
  upload: { done: number; total: number; current: string } | null,
  chained: boolean,
): ProgressView | null {
  if (exporting) {
    const t = Math.max(1, exporting.total);
    return {
      fraction: (exporting.done / t) * (chained ? 0.5 : 1),
      label: `현상 ${Math.min(exporting.done + 1, exporting.total)}/${exporting.total}${chained ? " → 업로드" : ""}`,
      file: "",
    };
  }
  if (upload) {
    const f = upload.done / Math.max(1, upload.total);
    return { fraction: chained ? 0.5 + f / 2 : f, label: `업로드 ${upload.done}/${upload.total}`, file: upload.current };
  }
  if (chained) return { fraction: 0.5, label: "업로드 준비 중…", file: "" };
  return null;
}

/** The metadata a copied original carries in its sidecar, or null for a photo without a record. */
export function originalMeta(meta: Record<string, unknown> | undefined | null): JsonValue {
  if (!meta) return null;
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    title: str(meta.title),
    caption: str(meta.caption),
    keywords: Array.isArray(meta.keywords) ? meta.keywords.filter((k): k is string => typeof k === "string") : [],
    creator: str(meta.creator),
    copyright: str(meta.copyright),
    rating: typeof meta.rating === "number" ? meta.rating : 0,
    label: str(meta.label),
  };
}

/**
 * The meta of a photo that has a record: one on disk, or one edited here and not yet saved.
 * A photo never given a record has none (the store holds a default one for every photo it read).
 */
async function recordedMeta(address: string): Promise<Record<string, unknown> | null> {
  const own = useStore.getState().sidecars[address]?.meta as Record<string, unknown> | undefined;
  const onDisk = await api.readSidecar(address).catch(() => null);
  if (onDisk) return own ?? ((onDisk as { meta?: Record<string, unknown> }).meta ?? {});
  return own && !sameJson(own, defaultMeta()) ? own : null;
}

export function OriginalsSection() {
  useLang((s) => s.lang);
  const selected = useStore((s) => s.selected);
  const [result, setResult] = useState("");
  const [busy, setBusy] = useState(false);
  const run = async () => {
    const s = useStore.getState();
    const paths = [...s.selected];
    if (!paths.length) return;
    const dest = joinPath(outputFolder(paths[0], null, s.session), "Originals");
    setBusy(true);
    try {
      const items: [string, JsonValue][] = await Promise.all(
        paths.map(async (p): Promise<[string, JsonValue]> => [p, originalMeta(await recordedMeta(p))]),
      );
      const written = await api.exportOriginals(items, dest);
      setResult(`${written.length}개 → ${dest}`);
    } catch (e) {
      setResult(message(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Export Originals" defaultOpen={false}>
      <div className="sec-row">
        <button disabled={!selected.length || busy} onClick={() => void run()}>{`선택한 ${selected.length}장 원본 내보내기`}</button>
      </div>
      {result ? <div className="sec-help">{result}</div> : null}
    </Section>
  );
}

const STATUS_WORD: Record<BatchEntry["status"], string> = { running: "처리 중", done: "완료", error: "실패" };

function BatchRow({ e, current }: { e: BatchEntry; current: string }) {
  const lastOut = e.outputs[e.outputs.length - 1];
  return (
    <div className={`batch-row ${e.status}`}>
      <div className="batch-head">
        <span className="batch-status">{STATUS_WORD[e.status]}</span>
        <span className="batch-recipes">{e.recipes}</span>
        <span className="batch-count">{`${e.done}/${e.total}`}</span>
        {lastOut ? (
          <button title={folderOf(lastOut)} onClick={() => void api.reveal(lastOut).catch(() => undefined)}>
            ↗
          </button>
        ) : null}
      </div>
      {e.status === "running" ? (
        <>
          <div className="export-bar">
            <div style={{ width: `${(100 * e.done) / Math.max(1, e.total)}%` }} />
          </div>
          <div className="sec-label">{current}</div>
        </>
      ) : null}
      {e.error ? <div className="batch-error">{e.error}</div> : null}
      <div className="sec-label">{new Date(e.at).toLocaleTimeString()}</div>
    </div>
  );
}

export function BatchSection() {
  useLang((s) => s.lang);
  const batch = useEngine((s) => s.batch);
  const current = useEngine((s) => s.exporting?.current ?? "");
  return (
    <Section title="Batch" right={batch.some((e) => e.status !== "running") ? <button className="sec-btn" title="지우기" onClick={clearFinished}>✕</button> : undefined}>
      {batch.length ? batch.map((e) => <BatchRow key={e.id} e={e} current={current} />) : <div className="sec-help">처리한 작업이 여기에 쌓여요.</div>}
    </Section>
  );
}

export function PrintSection() {
  useLang((s) => s.lang);
  return (
    <Section title="Print">
      <div className="sec-row">
        <button onClick={openPrint}>{shownText("인쇄 / 밀착 인화… (⌘P)")}</button>
      </div>
    </Section>
  );
}

/** The export tab's sections by key, in the order the tab shows them. */
export const EXPORT_SECTIONS: [string, () => ReactNode][] = [
  ["t:Process Recipes", RecipesSection],
  ["recipe", RecipeEditor],
  ["t:Process", ProcessSection],
  ["t:Export Originals", OriginalsSection],
  ["t:Batch", BatchSection],
  ["t:Print", PrintSection],
];
