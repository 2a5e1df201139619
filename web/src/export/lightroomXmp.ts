// XMP sidecars in the Camera Raw settings vocabulary beside raw files, so that other raw
// developers open the photos with a translation of this program's settings, rating and label.

import { api } from "../core/api";
import { HSL_NAMES, normalizeAdjust, type Adjust, type Meta, type Point } from "../develop/adjust";
import { confirmBox } from "../frame/dialogs";
import { kindOf } from "../library/browse";
import { useStore } from "../store";
import { fileName, realPath } from "../store/address";
import { CRS_CALIB, CRS_GRADE_WHEELS } from "../library/lightroom";

const escape = (v: string): string => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** "+n" above 0, "-n" below, "0" for nothing, rounded to an integer. */
function signedInt(v: unknown): string {
  const r = Math.round(num(v));
  return r > 0 ? `+${r}` : r < 0 ? String(r) : "0";
}

const plainInt = (v: unknown): string => String(Math.round(num(v)) || 0);

function signedFixed2(v: unknown): string {
  const x = num(v);
  const s = Math.abs(x).toFixed(2);
  if (s === "0.00") return s;
  return (x > 0 ? "+" : "-") + s;
}

const LABELS: Record<string, string> = { red: "Red", yellow: "Yellow", green: "Green", blue: "Blue", purple: "Purple" };

// The same setting names the import reads.
const ZONES = CRS_GRADE_WHEELS;
const CALIB = CRS_CALIB;

function attributes(a: Adjust, meta: Partial<Meta> | null | undefined): [string, string][] {
  const out: [string, string][] = [
    ["crs:Version", "15.0"],
    ["crs:ProcessVersion", "11.0"],
    ["crs:HasSettings", "True"],
    ["crs:Exposure2012", signedFixed2(a.exposure)],
    ["crs:Contrast2012", signedInt(a.contrast)],
    ["crs:Highlights2012", signedInt(a.highlights)],
    ["crs:Shadows2012", signedInt(a.shadows)],
    ["crs:Whites2012", signedInt(a.whites)],
    ["crs:Blacks2012", signedInt(a.blacks)],
    ["crs:Clarity2012", signedInt(a.clarity)],
    ["crs:Dehaze", signedInt(a.dehaze)],
    ["crs:Texture", signedInt(a.structure)],
    ["crs:Vibrance", signedInt(a.vibrance)],
    ["crs:Saturation", signedInt(a.saturation)],
    ["crs:PostCropVignetteAmount", signedInt(a.vignette?.amount)],
    ["crs:Sharpness", plainInt(a.sharpen?.amount)],
    ["crs:LuminanceSmoothing", plainInt(a.noise?.luma)],
    ["crs:ColorNoiseReduction", plainInt(a.noise?.color)],
  ];
  if (a.wb?.mode === "custom") {
    out.push(["crs:WhiteBalance", "Custom"], ["crs:Temperature", plainInt(a.wb.temp)], ["crs:Tint", signedInt(a.wb.tint)]);
  } else {
    out.push(["crs:WhiteBalance", "As Shot"]);
  }
  const bands = HSL_NAMES.map((name, i) => ({ name, band: a.hsl?.[i] }));
  for (const { name, band } of bands) {
    if (num(band?.hue)) out.push([`crs:HueAdjustment${name}`, signedInt(Math.max(-100, Math.min(100, num(band?.hue) / 0.3)))]);
  }
  for (const { name, band } of bands) if (num(band?.sat)) out.push([`crs:SaturationAdjustment${name}`, signedInt(band?.sat)]);
  for (const { name, band } of bands) if (num(band?.lum)) out.push([`crs:LuminanceAdjustment${name}`, signedInt(band?.lum)]);
  for (const [zone, key] of ZONES) {
    const w = a.balance?.[key];
    if (!num(w?.amount) && !num(w?.lum)) continue;
    out.push([`crs:ColorGrade${zone}Hue`, plainInt(w?.hue)], [`crs:ColorGrade${zone}Sat`, plainInt(w?.amount)], [`crs:ColorGrade${zone}Lum`, signedInt(w?.lum)]);
  }
  if (typeof a.gradeBlend === "number" && a.gradeBlend !== 50) out.push(["crs:ColorGradeBlending", plainInt(a.gradeBlend)]);
  if (num(a.gradeBias)) out.push(["crs:ColorGradeBalance", signedInt(a.gradeBias)]);
  for (const [name, key] of CALIB) if (num(a.calib?.[key])) out.push([`crs:${name}`, signedInt(a.calib[key])]);
  const rating = num(meta?.rating);
  if (rating) out.push(["xmp:Rating", String(Math.round(rating))]);
  const label = typeof meta?.label === "string" ? LABELS[meta.label] : undefined;
  if (label) out.push(["xmp:Label", label]);
  out.push(["xmp:CreatorTool", "Halvane Studio"]);
  return out;
}

/** Whether a curve changes anything: more than its two end points, or a point off the diagonal. */
function curveShown(pts: readonly Point[] | undefined): pts is Point[] {
  if (!Array.isArray(pts) || !pts.length) return false;
  return pts.length > 2 || pts.some((p) => Math.abs(num(p.y) - num(p.x)) > 0.001);
}

function curveLine(name: string, pts: Point[]): string {
  const items = pts.map((p) => `<rdf:li>${Math.round(num(p.x) * 255)}, ${Math.round(num(p.y) * 255)}</rdf:li>`).join("");
  return `   <crs:${name}><rdf:Seq>${items}</rdf:Seq></crs:${name}>`;
}

/** The sidecar text for a record and its meta. */
export function toLightroomXmp(adjust: Adjust, meta: Partial<Meta> | null | undefined): string {
  const a = normalizeAdjust(adjust);
  const attrs = attributes(a, meta);
  const lines = [
    `<?xpacket begin="\uFEFF" id="W5M0MpCehiHzreSzNTczkc9d"?>`,
    `<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Halvane Studio">`,
    ` <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">`,
    `  <rdf:Description rdf:about=""`,
    `    xmlns:xmp="http://ns.adobe.com/xap/1.0/"`,
    `    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"`,
    ...attrs.map(([k, v], i) => `    ${k}="${escape(v)}"${i === attrs.length - 1 ? ">" : ""}`),
  ];
  const curves: [string, Point[] | undefined][] = [
    ["ToneCurvePV2012", a.curves?.master],
    ["ToneCurvePV2012Red", a.curves?.r],
    ["ToneCurvePV2012Green", a.curves?.g],
    ["ToneCurvePV2012Blue", a.curves?.b],
  ];
  const shown = curves.filter((c): c is [string, Point[]] => curveShown(c[1]));
  if (shown.length) lines.push(...shown.map(([n, pts]) => curveLine(n, pts)));
  else lines.push("");
  lines.push(`  </rdf:Description>`, ` </rdf:RDF>`, `</x:xmpmeta>`, `<?xpacket end="w"?>`);
  return lines.map((l) => l + "\n").join("");
}

/** The sidecar's path: the raw file's path with its extension replaced by ".xmp". */
export function xmpPathOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? path.slice(0, path.length - name.length + dot) + ".xmp" : path + ".xmp";
}

export const RAW_ONLY = "RAW 파일을 골라 주세요 (JPEG는 Lightroom이 파일 안에 저장해요)";

export interface XmpDeps {
  write: (path: string, text: string, overwrite: boolean) => Promise<unknown>;
  confirm: (text: string, button: string) => Promise<boolean>;
}

const xmpDeps = (): XmpDeps => ({ write: (p, t, o) => api.writeXmp(p, t, o), confirm: (t, b) => confirmBox(t, b) });

/** Writes sidecars beside the raw files among the photos; an existing one only after a yes. */
export async function writeLightroomXmp(addresses: readonly string[], deps: XmpDeps = xmpDeps()): Promise<void> {
  const store = useStore.getState();
  const raws = addresses.filter((a) => realPath(a) === a && kindOf(fileName(a)) === "raw");
  if (!raws.length) {
    store.say(RAW_ONLY);
    return;
  }
  const texts = new Map<string, string>();
  for (const path of raws) {
    const rec = await useStore.getState().ensureSidecar(path);
    texts.set(path, toLightroomXmp(rec.adjust, rec.meta));
  }
  let written = 0;
  const existing: string[] = [];
  for (const [path, text] of texts) {
    try {
      await deps.write(xmpPathOf(path), text, false);
      written++;
    } catch (e) {
      if (!(e instanceof Error ? e.message : String(e)).includes("exists")) throw e;
      existing.push(path);
    }
  }
  let kept = existing.length;
  if (existing.length) {
    const yes = await deps.confirm(
      `${existing.length}장은 이미 .xmp가 있어요. 덮어쓸까요? Lightroom에서 해 둔 보정이 그 파일에 있다면 사라져요.`,
      "덮어쓰기",
    );
    if (yes) {
      for (const path of existing) {
        await deps.write(xmpPathOf(path), texts.get(path)!, true);
        written++;
      }
      kept = 0;
    }
  }
  useStore.getState().say(`Lightroom용 XMP ${written}개를 썼어요` + (kept ? ` (${kept}개는 그대로 둠)` : ""));
}
