// Camera setting values as the capture screens show and step them. Cameras spell the same value
// many ways ("1/125", "0.008", "1792/256", "f/5.6", "Daylight", "Day light"), so every reading
// here is lenient and every display short.

export interface CameraItem {
  key: string;
  name: string;
  label: string;
  current: string;
  choices: string[];
  readonly: boolean;
}

/** A battery text ("75%", "3/4", "Near empty") as a percentage, or null when it says nothing readable. */
export function battPct(text: string | null | undefined): number | null {
  if (!text) return null;
  const t = text.trim().toLowerCase();
  let m = /^(\d+(?:\.\d+)?)\s*%?$/.exec(t);
  if (m) return Math.min(100, Math.max(0, Number(m[1])));
  m = /^(\d+)\s*\/\s*(\d+)$/.exec(t);
  if (m && Number(m[2]) > 0) return Math.round((100 * Number(m[1])) / Number(m[2]));
  const words: [string, number][] = [["full", 100], ["high", 80], ["medium", 50], ["half", 50], ["low", 20], ["near empty", 5], ["critical", 5], ["empty", 0]];
  for (const [w, v] of words) if (t.includes(w)) return v;
  return null;
}

const F_LADDER = [1.4, 1.6, 1.7, 1.8, 2, 2.2, 2.5, 2.8, 3.2, 3.5, 4, 4.5, 5, 5.6, 6.3, 7.1, 8, 9, 10, 11, 13, 14, 16, 18, 20, 22];
const DENOM_LADDER = [3, 4, 5, 6, 8, 10, 13, 15, 20, 25, 30, 40, 50, 60, 80, 100, 125, 160, 200, 250, 320, 400, 500, 640, 800, 1000, 1250, 1600, 2000, 2500, 3200, 4000, 5000, 6400, 8000, 16000];
const SECONDS_LADDER = [0.3, 0.4, 0.5, 0.6, 0.8, 1, 1.3, 1.6, 2, 2.5, 3.2, 4, 5, 6, 8, 10, 13, 15, 20, 25, 30, 60];

/** The ladder entry nearest in ratio; the earlier one on a tie. */
export function nearest(ladder: readonly number[], value: number): number {
  let best = ladder[0];
  let gap = Infinity;
  for (const e of ladder) {
    const d = Math.abs(Math.log(e / value));
    if (d < gap) {
      gap = d;
      best = e;
    }
  }
  return best;
}

const signOf = (v: number): string => (v > 0 ? "+" : v < 0 ? "\u2212" : "±");
const oneDecimal = (v: number): string => v.toFixed(1).replace(/\.0$/, "");
const APEX = /^([+-]?\d+)\/256$/;

/** A value in gphoto2's n/256 units as aperture or shutter text; null for other keys or forms. */
function apexText(key: string, value: string): string | null {
  const m = APEX.exec(value);
  if (!m) return null;
  const n = Number(m[1]);
  if (key === "aperture") return `ƒ/${nearest(F_LADDER, 2 ** (n / 512))}`;
  if (key === "shutter") {
    const t = 2 ** (-n / 256);
    return t < 0.3 ? `1/${nearest(DENOM_LADDER, 1 / t)}` : `${nearest(SECONDS_LADDER, t)}s`;
  }
  return null;
}

const isNumber = (s: string): boolean => s.trim() !== "" && Number.isFinite(Number(s));

/** A setting value as short text for selects and the status panel. */
export function camShort(key: string, value: string | null | undefined): string {
  const v = (value ?? "").trim();
  if (!v) return "–";
  const apex = apexText(key, v);
  if (apex) return apex;
  if (key === "expcomp") {
    const m = /^([+-]?\d+)\/3$/.exec(v);
    if (m) {
      const ev = Number(m[1]) / 3;
      return `${signOf(ev)}${oneDecimal(Math.abs(ev))} EV`;
    }
    if (isNumber(v)) return `${signOf(Number(v))}${Math.abs(Number(v))} EV`;
    return v;
  }
  if (key === "aperture") return /^f/i.test(v) ? v.replace(/^f\/?/i, "ƒ/") : `ƒ/${v}`;
  if (key === "iso") return /^\d+$/.test(v) ? `ISO ${v}` : v;
  if (key === "shutter") {
    if (/^\d+\/\d+$/.test(v)) return v;
    if (isNumber(v) && Number(v) > 0 && Number(v) < 1) return `1/${Math.round(1 / Number(v))}`;
    if (/s$/i.test(v)) return v;
    return `${v}s`;
  }
  return v;
}

// Whole values, case-insensitive; gphoto2 writes a blank between words or not, so blanks are optional.
const WB_LABELS: readonly [RegExp, string][] = (
  [
    [["auto white", "awb white", "white priority", "auto \\(white\\)", "auto 2"], "자동 W"],
    [["auto ambience", "awb ambience", "auto \\(ambience\\)", "auto 1"], "자동 A"],
    [["auto", "awb", "automatic"], "자동"],
    [["daylight", "sunny", "direct sunlight", "fine weather", "natural light"], "주광"],
    [["shade", "shadow"], "그늘"],
    [["cloud", "cloudy"], "흐림"],
    [["tungsten", "incandescent", "incandescent light"], "텅스텐"],
    [["fluorescent.*", "white fluorescent.*"], "형광등"],
    [["flash", "speedlight"], "플래시"],
    [["manual", "custom", "preset", "preset manual", "custom \\d+", "preset \\d+"], "커스텀"],
    [["color temperature", "colour temperature", "choose color temperature", "kelvin", "k"], "색온도"],
    [["underwater"], "수중"],
  ] as [string[], string][]
).map(([words, label]) => [new RegExp(`^(?:${words.map((w) => w.replace(/ /g, " ?")).join("|")})$`, "i"), label]);

/** The white-balance modes that take their colour from a Kelvin value. */
export function isKelvinWb(text: string | null | undefined): boolean {
  const t = (text ?? "").trim().toLowerCase();
  return t.includes("temperature") || t === "kelvin" || t === "k";
}

/** The big value of a remote-shooting row. */
export function remoteValue(key: string, value: string | null | undefined): string {
  const v = (value ?? "").trim();
  if (!v) return "–";
  if (key !== "wb" && /^auto/i.test(v)) return "AUTO";
  if (key === "wb") return WB_LABELS.find(([re]) => re.test(v))?.[1] ?? v;
  if (key === "ctemp") return isNumber(v) ? String(Math.round(Number(v))) : v;
  if (key === "shutter") {
    if (/^bulb$/i.test(v)) return "BULB";
    if (/^time$/i.test(v)) return "TIME";
    const x = apexText("shutter", v) ?? v;
    const frac = /^(1\/\d+)s?$/i.exec(x);
    if (frac) return frac[1];
    const r = Number(x.replace(/["s]$/i, ""));
    if (!Number.isFinite(r) || r <= 0) return x;
    return r < 0.3 ? `1/${Math.round(1 / r)}` : `${oneDecimal(r)}"`;
  }
  return camShort(key, v).replace(/^(?:ƒ\/|ISO )/, "");
}

/** A value as stops of exposure (higher is always brighter), or null when it is not a plain value. */
export function exposureOf(key: string, text: string | null | undefined): number | null {
  const t = (text ?? "").trim().toLowerCase();
  if (!t || /auto|bulb|time/.test(t)) return null;
  const frac = /^([+-]?\d+(?:\.\d+)?)\s*\/\s*(\d+(?:\.\d+)?)s?$/.exec(t);
  const n = frac ? Number(frac[1]) / Number(frac[2]) : Number(t.replace(/^f\//, "").replace(/s$/, "").replace(/[^0-9.+-]/g, "") || NaN);
  if (!Number.isFinite(n) || (key !== "expcomp" && n <= 0)) return null;
  switch (key) {
    case "shutter":
      return Math.log2(n);
    case "aperture":
      return -2 * Math.log2(n);
    case "iso":
      return Math.log2(n);
    case "expcomp":
      return n;
    default:
      return null;
  }
}

/** The next brighter (direction > 0) or darker choice after the current value; null past the end. */
export function stepValue(key: string, current: string, choices: readonly string[], direction: number): string | null {
  const ranked = choices
    .map((c) => ({ c, e: exposureOf(key, c) }))
    .filter((x): x is { c: string; e: number } => x.e !== null)
    .sort((a, b) => a.e - b.e);
  const cur = exposureOf(key, current);
  if (!ranked.length || cur === null) return null;
  if (direction > 0) return ranked.find((x) => x.e > cur + 1e-6)?.c ?? null;
  return ranked.filter((x) => x.e < cur - 1e-6).at(-1)?.c ?? null;
}

/** The step `direction` places from the current one; the first step when the current is not a step. */
export function remoteStep<T>(current: T, steps: readonly T[], direction: number): T | null {
  const i = steps.indexOf(current);
  if (i < 0) return steps[0] ?? null;
  return steps[i + direction] ?? null;
}

/** A setting the camera will not let the page change now. */
export function remoteFixed(item: Pick<CameraItem, "readonly" | "choices">): boolean {
  return item.readonly || item.choices.length <= 1;
}
