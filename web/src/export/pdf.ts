// A minimal PDF 1.4 file: one JPEG image filling each page, optionally tagged with the ICC
// profile of its colour space. Object numbers: 1 catalog, 2 page tree, per page k the page
// (3 + 3k), its content (4 + 3k) and its image (5 + 3k); the profile is 3 + 3n.

export interface PageImage {
  jpeg: Uint8Array;
  /** Pixel size of the JPEG. */
  w: number;
  h: number;
}

const utf8 = new TextEncoder();

/** The bytes of a PDF with the pages, each `width` × `height` points. */
export function writePdf(pages: readonly PageImage[], width: number, height: number, icc?: Uint8Array | null): Uint8Array {
  const chunks: Uint8Array[] = [];
  let size = 0;
  const put = (part: string | Uint8Array) => {
    const b = typeof part === "string" ? utf8.encode(part) : part;
    chunks.push(b);
    size += b.length;
  };
  const offsets: number[] = [];
  const object = (num: number, ...body: (string | Uint8Array)[]) => {
    offsets[num] = size;
    put(`${num} 0 obj\n`);
    for (const b of body) put(b);
    put("\nendobj\n");
  };
  const n = pages.length;
  const W = width.toFixed(2);
  const H = height.toFixed(2);
  const iccNum = 3 + 3 * n;

  // The second line's four characters above 127 mark the file as binary for transfer programs.
  put("%PDF-1.4\n%âãÏÓ\n");
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  const kids = pages.map((_, k) => `${3 + 3 * k} 0 R`).join(" ");
  object(2, `<< /Type /Pages /Count ${n} /Kids [${kids}] >>`);
  for (const [k, page] of pages.entries()) {
    object(3 + 3 * k, `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${W} ${H}] /Resources << /XObject << /Im${k} ${5 + 3 * k} 0 R >> >> /Contents ${4 + 3 * k} 0 R >>`);
    const content = `q ${W} 0 0 ${H} 0 0 cm /Im${k} Do Q`;
    object(4 + 3 * k, `<< /Length ${utf8.encode(content).length} >>\nstream\n`, content, "\nendstream");
    const space = icc ? `[/ICCBased ${iccNum} 0 R]` : "/DeviceRGB";
    object(
      5 + 3 * k,
      `<< /Type /XObject /Subtype /Image /Width ${page.w} /Height ${page.h} /ColorSpace ${space} /BitsPerComponent 8 /Filter /DCTDecode /Length ${page.jpeg.length} >>\nstream\n`,
      page.jpeg,
      "\nendstream",
    );
  }
  if (icc) object(iccNum, `<< /N 3 /Alternate /DeviceRGB /Length ${icc.length} >>\nstream\n`, icc, "\nendstream");

  const count = offsets.length - 1;
  const xref = size;
  put(`xref\n0 ${count + 1}\n0000000000 65535 f \n`);
  for (let i = 1; i <= count; i++) put(`${String(offsets[i]).padStart(10, "0")} 00000 n \n`);
  put(`trailer\n<< /Size ${count + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`);

  const out = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}
