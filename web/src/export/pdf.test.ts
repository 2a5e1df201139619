import { describe, expect, it } from "vitest";
import { writePdf } from "./pdf";
import { layoutPage, makePrintPdf, paginate, pageSize, PRINT_SCALE, printName, defaultPrintOptions, type PagePhoto } from "./print";
import { hasTool, nodeCalls, withTempDir } from "./testNode";

const node = await nodeCalls();
const qpdf = hasTool(node, "qpdf", "--version");
const pdfinfo = hasTool(node, "pdfinfo", "-v");
const convert = hasTool(node, "convert", "-version");

const latin1 = (b: Uint8Array) => Array.from(b, (c) => String.fromCharCode(c)).join("");

/** Stand-in image data for the checks that only count bytes. */
const fakeJpeg = (n: number) => new Uint8Array(n).fill(0xaa);

function objects(text: string): Map<number, number> {
  const at = new Map<number, number>();
  for (const m of text.matchAll(/(?:^|\n)(\d+) 0 obj\n/g)) at.set(Number(m[1]), m.index + (m[0].startsWith("\n") ? 1 : 0));
  return at;
}

function xref(text: string): { size: number; offsets: number[]; start: number } {
  const start = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
  const table = text.slice(start);
  const size = Number(/^xref\n0 (\d+)\n/.exec(table)![1]);
  const offsets = [...table.matchAll(/^(\d{10}) 00000 n $/gm)].map((m) => Number(m[1]));
  expect(Number(/\/Size (\d+)/.exec(table)![1])).toBe(size);
  return { size, offsets, start };
}

describe("PDF writer", () => {
  const pages = [{ jpeg: fakeJpeg(10), w: 2, h: 1 }, { jpeg: fakeJpeg(7), w: 3, h: 4 }];

  it("numbers the objects, records their byte offsets and tags images with the profile", () => {
    const icc = new Uint8Array([1, 2, 3, 4, 5]);
    const bytes = writePdf(pages, 595.2756, 841.8898, icc);
    // The binary marker's four characters are two bytes each in UTF-8.
    expect([...bytes.slice(9, 18)]).toEqual([0x25, 0xc3, 0xa2, 0xc3, 0xa3, 0xc3, 0x8f, 0xc3, 0x93]);
    const text = latin1(bytes);
    const at = objects(text);
    const table = xref(text);
    expect(table.size).toBe(3 + 3 * 2 + 1);
    expect(table.offsets).toEqual([...at.keys()].sort((a, b) => a - b).map((n) => at.get(n)));
    expect(text.slice(table.start, table.start + 4)).toBe("xref");
    expect(text).toContain("<< /Type /Pages /Count 2 /Kids [3 0 R 6 0 R] >>");
    expect(text).toContain("/MediaBox [0 0 595.28 841.89] /Resources << /XObject << /Im1 8 0 R >> >> /Contents 7 0 R >>");
    expect(text).toContain("/Width 3 /Height 4 /ColorSpace [/ICCBased 9 0 R] /BitsPerComponent 8 /Filter /DCTDecode /Length 7 >>");
    expect(text).toContain("9 0 obj\n<< /N 3 /Alternate /DeviceRGB /Length 5 >>\nstream\n\u0001\u0002\u0003\u0004\u0005\nendstream\nendobj\n");
    const content = "q 595.28 0 0 841.89 0 0 cm /Im0 Do Q";
    expect(text).toContain(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });

  it("without a profile uses device RGB and has 2 + 3n objects", () => {
    const text = latin1(writePdf(pages.slice(0, 1), 100, 200, null));
    expect(objects(text).size).toBe(5);
    expect(xref(text).size).toBe(6);
    expect(text).toContain("/ColorSpace /DeviceRGB");
    expect(text).not.toContain("ICCBased");
  });

  it.skipIf(!qpdf || !pdfinfo || !convert)("passes qpdf's check and reads as A4 in pdfinfo", () => {
    // qpdf decodes the image streams, so they must be real JPEGs.
    const jpeg = (size: string) => new Uint8Array(node.execFileSync("convert", ["-size", size, "xc:#c84", "jpg:-"]) as Uint8Array);
    const real = [{ jpeg: jpeg("4x3"), w: 4, h: 3 }, { jpeg: jpeg("3x4"), w: 3, h: 4 }];
    withTempDir(node, (dir) => {
      const file = `${dir}/a.pdf`;
      node.writeFileSync(file, writePdf(real, 210 / (25.4 / 72), 297 / (25.4 / 72), new Uint8Array(128)));
      node.execFileSync("qpdf", ["--check", file], { stdio: "pipe" });
      const info = String(node.execFileSync("pdfinfo", [file], { encoding: "utf8" }));
      expect(info).toMatch(/Pages:\s+2\n/);
      expect(info).toMatch(/Page size:\s+595\.28 x 841\.89 pts \(A4\)/);
    });
  });
});

describe("print pages", () => {
  it("split by the layout; A4 landscape at 240 ppi; names to the minute in UTC", () => {
    const o = { ...defaultPrintOptions(), layout: 3 };
    const pages = paginate(Array.from({ length: 13 }, (_, i) => i), o);
    expect(pages.map((p) => p.length)).toEqual([12, 1]);
    expect(paginate([], o)).toEqual([[]]);
    const land = pageSize({ paper: "A4", landscape: true });
    expect([Math.round(land.w * PRINT_SCALE), Math.round(land.h * PRINT_SCALE)]).toEqual([2806, 1984]);
    expect(printName(new Date(Date.UTC(2026, 0, 2, 3, 4, 59)))).toBe("Print 20260102-0304");
  });

  function recorder() {
    const calls: { op: string; args: unknown[] }[] = [];
    const canvas = { width: 0, height: 0 };
    const g = new Proxy(
      { canvas },
      {
        get: (t, k) => (k === "canvas" ? t.canvas : (...args: unknown[]) => calls.push({ op: String(k), args })),
        set: () => true,
      },
    ) as unknown as CanvasRenderingContext2D;
    return { g, calls, canvas };
  }

  it("lays the photo of a second contact page in the top-left cell, captions with stars only above 0", () => {
    const { g, calls, canvas } = recorder();
    const o = { ...defaultPrintOptions(), layout: 3, caption: "nameRating" as const, margin: 10, gap: 4 };
    const photo: PagePhoto = { address: "/p/IMG_13.CR3#v2", image: {} as CanvasImageSource, w: 300, h: 200 };
    const size = layoutPage(g, [photo, { ...photo, address: "/p/B.jpg" }], o, 1, (a) => (a === "/p/B.jpg" ? 2 : 0));
    expect(size).toEqual({ w: 210, h: 297 });
    expect([canvas.width, canvas.height]).toEqual([210, 297]);
    const draws = calls.filter((c) => c.op === "drawImage").map((c) => c.args.slice(1).map((v) => Math.round(Number(v) * 100) / 100));
    // Cell 62 × 66.75 mm; photo scaled by min(62 / 300, 62.25 / 200), centred above the 4.5 mm caption band.
    const cw = (210 - 20 - 8) / 3;
    const ch = (297 - 20 - 12) / 4;
    const k = Math.min(cw / 300, (ch - 4.5) / 200);
    const r2 = (v: number) => Math.round(v * 100) / 100;
    expect(draws[0]).toEqual([r2(10 + (cw - 300 * k) / 2), r2(10 + (ch - 4.5 - 200 * k) / 2), r2(300 * k), r2(200 * k)]);
    expect(draws[1][0]).toBeCloseTo(draws[0][0] + cw + 4, 1);
    const texts = calls.filter((c) => c.op === "fillText").map((c) => c.args[0]);
    expect(texts).toEqual(["IMG_13.CR3", "B.jpg  ★★"]);
  });

  it("renders, lays out and saves under a fresh name when one of that minute exists", async () => {
    const saved: string[] = [];
    const progress: string[] = [];
    const deps = {
      render: async (paths: readonly string[], edge: number, p?: (i: number) => void) =>
        paths.map((path, i) => (p?.(i), { path, w: edge, h: Math.round(edge / 2), rgb: new Uint8Array(edge * Math.round(edge / 2) * 3) })),
      icc: async () => {
        throw new Error("no profile");
      },
      save: async (path: string, pdf: Uint8Array) => {
        expect(latin1(pdf.slice(0, 5))).toBe("%PDF-");
        saved.push(path);
        if (saved.length === 1) throw new Error("exists");
      },
      encode: async () => fakeJpeg(4),
      now: () => new Date(Date.UTC(2026, 4, 6, 7, 8)),
    };
    const OffscreenCanvasBefore = globalThis.OffscreenCanvas;
    const ImageDataBefore = globalThis.ImageData;
    // Node has no canvas: a recording one stands in.
    globalThis.OffscreenCanvas = class {
      width = 1;
      height = 1;
      getContext() {
        return recorder().g;
      }
    } as unknown as typeof OffscreenCanvas;
    globalThis.ImageData = class {} as unknown as typeof ImageData;
    try {
      const path = await makePrintPdf(["/p/S1_Capture/a.jpg", "/p/S1_Capture/b.jpg"], { ...defaultPrintOptions(), layout: 0 }, (t) => progress.push(t), deps);
      expect(path).toBe("/p/S1_Output/Print 20260506-0708-1.pdf");
      expect(saved).toEqual(["/p/S1_Output/Print 20260506-0708.pdf", path]);
      expect(progress).toEqual(["사진 준비 중 (1/2)", "사진 준비 중 (2/2)", "PDF 저장 중"]);
    } finally {
      globalThis.OffscreenCanvas = OffscreenCanvasBefore;
      globalThis.ImageData = ImageDataBefore;
    }
  });
});
