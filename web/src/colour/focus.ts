// The focus meter of the live view: how much fine detail a square around a point holds, as
// the mean squared Laplacian of its luminance (sharper focus, larger score).

export interface RgbaImage {
  width: number;
  height: number;
  /** width x height x 4 bytes (canvas image data). */
  data: ArrayLike<number>;
}

/** The score of the square of side max(8, share x shorter side) centred on (x, y), fractions of the picture. */
export function focusScoreOf(img: RgbaImage, x: number, y: number, share = 0.18): number {
  const { width: W, height: H, data } = img;
  const s = Math.max(8, Math.round(share * Math.min(W, H)));
  const left = Math.round(Math.min(W - s, Math.max(0, x * W - s / 2)));
  const top = Math.round(Math.min(H - s, Math.max(0, y * H - s / 2)));
  const x0 = Math.max(0, left);
  const y0 = Math.max(0, top);
  const w = Math.min(W, left + s) - x0;
  const h = Math.min(H, top + s) - y0;
  if (w < 3 || h < 3) return 0;
  const L = new Float64Array(w * h);
  for (let j = 0; j < h; j++) {
    for (let i = 0; i < w; i++) {
      const o = ((y0 + j) * W + x0 + i) * 4;
      L[j * w + i] = 0.2126 * data[o] + 0.7152 * data[o + 1] + 0.0722 * data[o + 2];
    }
  }
  let sum = 0;
  for (let j = 1; j < h - 1; j++) {
    for (let i = 1; i < w - 1; i++) {
      const k = j * w + i;
      const l = 4 * L[k] - L[k - 1] - L[k + 1] - L[k - w] - L[k + w];
      sum += l * l;
    }
  }
  return sum / ((s - 2) * (s - 2));
}

/** Loads the picture at `address` (a URL) and scores the square around (x, y). */
export async function focusScore(address: string, x: number, y: number, share = 0.18): Promise<number> {
  const res = await fetch(address);
  if (!res.ok) throw new Error(`picture not loaded: ${res.status}`);
  const bitmap = await createImageBitmap(await res.blob());
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext("2d");
    if (!g) throw new Error("no 2D canvas");
    g.drawImage(bitmap, 0, 0);
    return focusScoreOf(g.getImageData(0, 0, bitmap.width, bitmap.height), x, y, share);
  } finally {
    bitmap.close();
  }
}
