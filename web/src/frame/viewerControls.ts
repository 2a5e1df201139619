// The working controls round the viewer that are not drawing: the zoom slider's scale, the Lab
// readout, the guides, the readout mode and the accent colour of the interface.

import { lsGet, lsSet, settings, useStore } from "../store";

// ---- zoom ----

export const ZOOM_MIN_LOG = -3;
export const ZOOM_MAX_LOG = 2;

/** The slider position of a zoom: log2 of the magnification, fit at the bottom end. */
export function zoomToSlider(zoom: "fit" | number): number {
  if (zoom === "fit" || !(zoom > 0)) return ZOOM_MIN_LOG;
  return Math.min(ZOOM_MAX_LOG, Math.max(ZOOM_MIN_LOG, Math.log2(zoom)));
}

/** The zoom of a slider position: fit near the bottom end, else 2^z to two decimals (at most 4). */
export function sliderToZoom(z: number): "fit" | number {
  if (!(z > -2.98)) return "fit";
  return Math.round(2 ** Math.min(ZOOM_MAX_LOG, z) * 100) / 100;
}

/** "확대" and "축소": half a stop of the slider. */
export const zoomStep = (zoom: "fit" | number, by: 0.5 | -0.5): "fit" | number => sliderToZoom(zoomToSlider(zoom) + by);

/** What the fit button shows: "맞춤" in fit mode, else the magnification in percent. */
export const zoomText = (zoom: "fit" | number): string => (zoom === "fit" ? "맞춤" : `${Math.round(zoom * 100)}%`);

// ---- readout ----

export interface Lab {
  L: number;
  a: number;
  b: number;
}

/** CIE L*a*b* (D65) of an sRGB colour given on the 0..255 scale. */
export function labOf(r: number, g: number, b: number): Lab {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const [R, G, B] = [lin(r), lin(g), lin(b)];
  const X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
  const Y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
  const Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
  const f = (t: number) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
  return { L: 116 * f(Y) - 16, a: 500 * (f(X) - f(Y)), b: 200 * (f(Y) - f(Z)) };
}

export const brightnessOf = (r: number, g: number, b: number): number => Math.round(0.2126 * r + 0.7152 * g + 0.0722 * b);

export const LAB_EVENT = "hv-lab";

export const labReadoutOn = (): boolean => settings.labReadout.read();

/** Flips the readout between RGB and Lab and tells every readout. */
export function toggleLabReadout(): void {
  const on = !labReadoutOn();
  settings.labReadout.write(on);
  if (typeof window !== "undefined") window.dispatchEvent(new Event(LAB_EVENT));
  useStore.getState().say(on ? "Lab 판독: 커서 위치 값을 L*a*b*로 보여요" : "RGB 판독");
}

// ---- guides ----

export interface Guides {
  h: number[];
  v: number[];
}

/** Stores the guides and says how to handle them (nothing once none are left). */
export function setGuides(g: Guides): void {
  const clean = { h: g.h.filter(Number.isFinite), v: g.v.filter(Number.isFinite) };
  settings.guides.write(clean);
  useStore.setState({ userGuides: clean });
  useStore.getState().say(clean.h.length || clean.v.length ? "안내선을 끌어 옮기고, 사진 밖으로 끌면 지워져요" : "");
}

export function addGuide(axis: "h" | "v"): void {
  const g = useStore.getState().userGuides;
  setGuides({ ...g, [axis]: [...g[axis], 0.5] });
}

// ---- accent colour ----

export type Rgb = [number, number, number];

export const DEFAULT_ACCENT = "#e8913a";
export const ACCENT_KEY = settings.accent.key;
export const ACCENT_EVENT = "hv-accent";

/** The menu's colours in order. */
export const ACCENTS: readonly { name: string; color: string }[] = [
  { name: "주황", color: "#e8913a" },
  { name: "노랑", color: "#e6b422" },
  { name: "초록", color: "#3fb96a" },
  { name: "청록", color: "#2fb5b0" },
  { name: "파랑", color: "#4a8df0" },
  { name: "보라", color: "#9b7cf0" },
  { name: "분홍", color: "#e8679a" },
];

const PANEL: Rgb = [38, 38, 41];
const LIGHT: Rgb = [242, 242, 244];

/** Six hexadecimal digits (with or without "#", either case) as a colour; null otherwise. */
export function parseHex(text: string | null | undefined): Rgb | null {
  const m = /^#?([0-9a-f]{6})$/i.exec((text ?? "").trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export const hexOf = (c: Rgb): string => "#" + c.map((v) => Math.round(Math.min(255, Math.max(0, v))).toString(16).padStart(2, "0")).join("");

function luminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [la, lb] = [luminance(a), luminance(b)];
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

function toHsl([r, g, b]: Rgb): [number, number, number] {
  const [R, G, B] = [r / 255, g / 255, b / 255];
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  if (max === min) return [0, 0, l];
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  const h = max === R ? (G - B) / d + (G < B ? 6 : 0) : max === G ? (B - R) / d + 2 : (R - G) / d + 4;
  return [h / 6, s, l];
}

function fromHsl(h: number, s: number, l: number): Rgb {
  if (s === 0) return [l * 255, l * 255, l * 255];
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const ch = (t: number) => {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [ch(h + 1 / 3) * 255, ch(h) * 255, ch(h - 1 / 3) * 255];
}

/** The colour lightened in steps of 0.01 until it stands out against the panel by k; white when never. */
export function lightenTo(c: Rgb, k: number): Rgb {
  const [h, s, l0] = toHsl(c);
  for (let l = l0; l <= 1.0000001; l = Math.min(1, l + 0.01)) {
    const t = fromHsl(h, s, l);
    if (contrast(t, PANEL) >= k) return t;
    if (l >= 1) break;
  }
  return [255, 255, 255];
}

/** The colour darkened in steps of 0.01 until it reads on a light ground (contrast 3); black when never. */
export function darken(c: Rgb): Rgb {
  const [h, s, l0] = toHsl(c);
  for (let l = l0; l >= -0.0000001; l = Math.max(0, l - 0.01)) {
    const t = fromHsl(h, s, l);
    if (contrast(t, LIGHT) >= 3) return t;
    if (l <= 0) break;
  }
  return [0, 0, 0];
}

export interface AccentSet {
  accent: Rgb;
  accent2: Rgb;
  fg: Rgb;
  deep: Rgb;
}

export function accentSet(text: string): AccentSet {
  const c = parseHex(text) ?? parseHex(DEFAULT_ACCENT)!;
  const accent = lightenTo(c, 4.5);
  const accent2 = hexOf(c) === DEFAULT_ACCENT ? ([245, 167, 90] as Rgb) : lightenTo(accent.map((v) => v + (255 - v) * 0.18) as Rgb, 4.5);
  const dark: Rgb = [17, 17, 17];
  const fg = contrast(dark, accent) >= contrast([255, 255, 255], accent) ? dark : ([255, 255, 255] as Rgb);
  return { accent, accent2, fg, deep: darken(accent) };
}

const channels = (c: Rgb) => c.map((v) => Math.round(v)).join(", ");

/** Sets the interface's accent properties from a colour text (an unreadable one gives the default). */
export function applyAccent(text: string, root: HTMLElement | null = typeof document !== "undefined" ? document.documentElement : null): void {
  if (!root) return;
  const a = accentSet(text);
  const st = root.style;
  st.setProperty("--accent", hexOf(a.accent));
  st.setProperty("--accent2", hexOf(a.accent2));
  st.setProperty("--accent-rgb", channels(a.accent));
  st.setProperty("--accent2-rgb", channels(a.accent2));
  st.setProperty("--accent-dim", `rgba(${channels(a.accent)}, 0.16)`);
  st.setProperty("--accent-fg", hexOf(a.fg));
  st.setProperty("--accent-deep", hexOf(a.deep));
  if (typeof window !== "undefined") window.dispatchEvent(new Event(ACCENT_EVENT));
}

/** Chooses an accent colour: stored and applied; a text that is not a colour is ignored. */
export function setAccent(text: string): void {
  const c = parseHex(text);
  if (!c) return;
  // A storage that refuses it still gets the colour on screen.
  lsSet(ACCENT_KEY, hexOf(c));
  applyAccent(hexOf(c));
}

/** The stored accent colour (the default when nothing readable is stored). */
export const storedAccent = (): string => {
  const c = parseHex(lsGet(ACCENT_KEY));
  return c ? hexOf(c) : DEFAULT_ACCENT;
};

/** The accent at an opacity, for overlays drawn over the photo. */
export function accentAlpha(a: number): string {
  const v = typeof document !== "undefined" ? document.documentElement.style.getPropertyValue("--accent-rgb").trim() : "";
  return `rgba(${v || "232, 145, 58"}, ${a})`;
}
