// Printing by way of a PDF: pages of one photo, a few, or a contact sheet, each drawn as one
// JPEG at 240 pixels per inch and saved beside the photos' output for the PDF viewer to print.

import { api } from "../core/api";
import { useStore } from "../store";
import { fileName, joinPath, realPath } from "../store/address";
import { outputFolder } from "./outputFolder";
import { writePdf, type PageImage } from "./pdf";
import { rgbCanvas } from "./jpeg";
import { renderForPrint } from "./renderForPrint";

export interface Paper {
  name: string;
  /** Portrait size in mm. */
  w: number;
  h: number;
}

export const PAPERS: readonly Paper[] = [
  { name: "A4", w: 210, h: 297 },
  { name: "A3", w: 297, h: 420 },
  { name: "Letter", w: 215.9, h: 279.4 },
  { name: '4×6"', w: 101.6, h: 152.4 },
  { name: '5×7"', w: 127, h: 177.8 },
  { name: '8×10"', w: 203.2, h: 254 },
];

export interface Layout {
  label: string;
  cols: number;
  rows: number;
}

export const LAYOUTS: readonly Layout[] = [
  { label: "1장", cols: 1, rows: 1 },
  { label: "2장", cols: 1, rows: 2 },
  { label: "4장", cols: 2, rows: 2 },
  { label: "밀착 12", cols: 3, rows: 4 },
  { label: "밀착 20", cols: 4, rows: 5 },
  { label: "밀착 30", cols: 5, rows: 6 },
];

export type Caption = "none" | "name" | "nameRating";

export interface PrintOptions {
  paper: string;
  landscape: boolean;
  layout: number;
  margin: number;
  gap: number;
  caption: Caption;
  title: string;
}

export const defaultPrintOptions = (): PrintOptions => ({ paper: "A4", landscape: false, layout: 0, margin: 10, gap: 4, caption: "none", title: "" });

/** The page size in mm, turned for landscape. */
export function pageSize(o: Pick<PrintOptions, "paper" | "landscape">): { w: number; h: number } {
  const p = PAPERS.find((x) => x.name === o.paper) ?? PAPERS[0];
  return o.landscape ? { w: p.h, h: p.w } : { w: p.w, h: p.h };
}

export const layoutOf = (o: Pick<PrintOptions, "layout">): Layout => LAYOUTS[o.layout] ?? LAYOUTS[0];

/** The photos split into pages (at least one page, maybe empty). */
export function paginate<T>(photos: readonly T[], o: Pick<PrintOptions, "layout">): T[][] {
  const l = layoutOf(o);
  const per = l.cols * l.rows;
  const pages: T[][] = [];
  for (let i = 0; i < photos.length; i += per) pages.push(photos.slice(i, i + per));
  return pages.length ? pages : [[]];
}

export interface PagePhoto {
  address: string;
  image: CanvasImageSource;
  w: number;
  h: number;
}

type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

const FONT = `-apple-system, Helvetica, "Noto Sans CJK KR", sans-serif`;

/** Draws one page at `scale` pixels per mm onto the context's canvas (resized to the page); the size. */
export function layoutPage(g: Ctx2D, photos: readonly PagePhoto[], o: PrintOptions, scale: number, ratingOf: (address: string) => number): { w: number; h: number } {
  const page = pageSize(o);
  const W = Math.round(page.w * scale);
  const H = Math.round(page.h * scale);
  g.canvas.width = W;
  g.canvas.height = H;
  g.fillStyle = "#fff";
  g.fillRect(0, 0, W, H);
  const m = o.margin * scale;
  const gap = o.gap * scale;
  const t = o.title ? 8 * scale : 0;
  const c = o.caption === "none" ? 0 : 4.5 * scale;
  if (o.title) {
    g.fillStyle = "#111";
    g.font = `${Math.round(4.2 * scale)}px ${FONT}`;
    g.textBaseline = "top";
    g.textAlign = "left";
    g.fillText(o.title, m, m);
  }
  const { cols, rows } = layoutOf(o);
  const cw = (W - 2 * m - gap * (cols - 1)) / cols;
  const ch = (H - 2 * m - t - gap * (rows - 1)) / rows;
  for (const [i, p] of photos.entries()) {
    const x0 = m + (i % cols) * (cw + gap);
    const y0 = m + t + Math.floor(i / cols) * (ch + gap);
    const k = Math.min(cw / p.w, (ch - c) / p.h);
    const dw = p.w * k;
    const dh = p.h * k;
    const dx = x0 + (cw - dw) / 2;
    const dy = y0 + (ch - c - dh) / 2;
    g.drawImage(p.image, dx, dy, dw, dh);
    if (o.caption === "none") continue;
    const rating = o.caption === "nameRating" ? ratingOf(p.address) : 0;
    const text = fileName(realPath(p.address)) + (rating > 0 ? "  " + "★".repeat(rating) : "");
    g.fillStyle = "#333";
    g.font = `${Math.round(2.6 * scale)}px ${FONT}`;
    g.textBaseline = "top";
    g.textAlign = "center";
    g.fillText(text, x0 + cw / 2, dy + dh + 1 * scale, cw);
  }
  return { w: W, h: H };
}

/** Pixels per mm of the PDF's page images (240 pixels per inch). */
export const PRINT_SCALE = 240 / 25.4;
const MM_PER_POINT = 25.4 / 72;

/** "Print " + the UTC time to the minute: YYYYMMDD-HHMM. */
export function printName(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `Print ${now.getUTCFullYear()}${two(now.getUTCMonth() + 1)}${two(now.getUTCDate())}-${two(now.getUTCHours())}${two(now.getUTCMinutes())}`;
}

export interface PdfDeps {
  render: typeof renderForPrint;
  icc: (space: string) => Promise<Uint8Array>;
  save: (path: string, pdf: Uint8Array) => Promise<unknown>;
  encode: (g: OffscreenCanvas) => Promise<Uint8Array>;
  now: () => Date;
}

const pdfDeps = (): PdfDeps => ({
  render: renderForPrint,
  icc: (space) => api.iccProfile(space),
  save: (path, pdf) => api.savePdf(path, pdf, true, true),
  encode: async (c) => new Uint8Array(await (await c.convertToBlob({ type: "image/jpeg", quality: 0.92 })).arrayBuffer()),
  now: () => new Date(),
});

/** Saves under the name, else under "name-1", "name-2" … when a PDF of that name is there already. */
async function saveFresh(save: PdfDeps["save"], folder: string, base: string, pdf: Uint8Array): Promise<string> {
  for (let n = 0; ; n++) {
    const path = joinPath(folder, `${base}${n ? `-${n}` : ""}.pdf`);
    try {
      await save(path, pdf);
      return path;
    } catch (e) {
      if (n >= 99 || !(e instanceof Error ? e.message : String(e)).includes("exists")) throw e;
    }
  }
}

/** Renders the pages, writes the PDF beside the first photo's output and opens it; its path. */
export async function makePrintPdf(photos: readonly string[], o: PrintOptions, progress: (text: string) => void, deps: PdfDeps = pdfDeps()): Promise<string> {
  if (!photos.length) throw new Error("no photos to print");
  const paper = pageSize(o);
  const { cols, rows } = layoutOf(o);
  const edge = Math.min(4000, Math.ceil((Math.max(paper.w, paper.h) * PRINT_SCALE) / Math.min(cols, rows)));
  const rating = (a: string) => useStore.getState().sidecars[a]?.meta?.rating ?? 0;
  const pages: PageImage[] = [];
  let k = 0;
  for (const group of paginate(photos, o)) {
    const shots = await deps.render(group, edge, () => progress(`사진 준비 중 (${++k}/${photos.length})`));
    const canvas = new OffscreenCanvas(1, 1);
    const g = canvas.getContext("2d");
    if (!g) throw new Error("no 2D canvas for the print page");
    const drawn = shots.map((s) => ({ address: s.path, image: rgbCanvas(s.rgb, s.w, s.h), w: s.w, h: s.h }));
    const size = layoutPage(g, drawn, o, PRINT_SCALE, rating);
    pages.push({ jpeg: await deps.encode(canvas), w: size.w, h: size.h });
  }
  progress("PDF 저장 중");
  const icc = await deps.icc("srgb").catch(() => null);
  const pdf = writePdf(pages, paper.w / MM_PER_POINT, paper.h / MM_PER_POINT, icc);
  const folder = outputFolder(photos[0], null, useStore.getState().session);
  return saveFresh(deps.save, folder, printName(deps.now()), pdf);
}
