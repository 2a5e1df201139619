// The print dialog: paper, orientation, layout, margins, captions and title, a preview of the
// first page from the thumbnails, and the button that makes the PDF.

import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { useStore } from "../store";
import { Choice } from "./Choice";
import { LAYOUTS, PAPERS, defaultPrintOptions, layoutPage, makePrintPdf, paginate, pageSize, type Caption, type PagePhoto, type PrintOptions } from "./print";

interface PrintState {
  open: boolean;
  /** The photos of this opening: the selection, else the current photo. */
  photos: string[];
}

export const usePrint = create<PrintState>()(() => ({ open: false, photos: [] }));

/** Opens the print dialog for the selection, or the current photo when nothing is selected. */
export function openPrint(): void {
  const s = useStore.getState();
  usePrint.setState({ open: true, photos: s.selected.length ? [...s.selected] : s.current ? [s.current] : [] });
}

export const PRINT_HINT = "PDF로 만들어 PDF 보기 프로그램에서 열어요. 거기서 Ctrl+P로 인쇄하세요.";

const CAPTIONS: [Caption, string][] = [
  ["none", "없음"],
  ["name", "파일 이름"],
  ["nameRating", "파일 이름 + 별점"],
];

const PAPER_OPTIONS: [string, string][] = PAPERS.map((p) => [p.name, p.name]);
const ORIENTATIONS: [string, string][] = [["0", "세로"], ["1", "가로"]];
const LAYOUT_OPTIONS: [number, string][] = LAYOUTS.map((l, i) => [i, l.label]);

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((ok, fail) => {
    const img = new Image();
    img.onload = () => ok(img);
    img.onerror = () => fail(new Error("thumbnail"));
    img.src = url;
  });
}

function Preview({ photos, o }: { photos: string[]; o: PrintOptions }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const thumbs = useStore((s) => s.thumbs);
  const sidecars = useStore((s) => s.sidecars);
  useEffect(() => {
    let live = true;
    const first = paginate(photos, o)[0];
    void Promise.all(
      first.map(async (address): Promise<PagePhoto | null> => {
        const url = thumbs[address];
        if (!url) return null;
        const img = await loadImage(url).catch(() => null);
        return img ? { address, image: img, w: img.naturalWidth || 1, h: img.naturalHeight || 1 } : null;
      }),
    ).then((shown) => {
      const g = ref.current?.getContext("2d");
      if (!live || !g) return;
      const page = pageSize(o);
      const scale = Math.min(420 / page.w, 420 / page.h);
      layoutPage(g, shown.filter((p): p is PagePhoto => p !== null), o, scale, (a) => sidecars[a]?.meta?.rating ?? 0);
    });
    return () => {
      live = false;
    };
  }, [photos, o, thumbs, sidecars]);
  return <canvas ref={ref} className="print-preview" />;
}

function PrintDialog({ photos }: { photos: string[] }) {
  const [o, setO] = useState<PrintOptions>(defaultPrintOptions);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState("");
  const [error, setError] = useState("");
  const set = (p: Partial<PrintOptions>) => setO((prev) => ({ ...prev, ...p }));
  const pages = paginate(photos, o).length;
  const close = () => {
    if (!busy) usePrint.setState({ open: false });
  };
  const make = async () => {
    setBusy(true);
    setError("");
    try {
      const path = await makePrintPdf(photos, o, setProgress);
      usePrint.setState({ open: false });
      useStore.getState().say(`인쇄용 PDF → ${path}`);
    } catch (e) {
      setError(message(e));
    } finally {
      setBusy(false);
      setProgress("");
    }
  };
  const num = (v: string, lo: number, hi: number) => Math.min(hi, Math.max(lo, Number(v) || 0));
  return (
    <div className="modal-back" data-testid="print-dialog" onPointerDown={(e) => e.target === e.currentTarget && close()}>
      <div className="modal print-dialog" role="dialog">
        <div className="modal-h">인쇄</div>
        <div className="print-body">
          <div className="print-fields">
            <label>
              용지
              <Choice value={o.paper} options={PAPER_OPTIONS} onChange={(v) => set({ paper: v })} />
            </label>
            <label>
              방향
              <Choice value={o.landscape ? "1" : "0"} options={ORIENTATIONS} onChange={(v) => set({ landscape: v === "1" })} />
            </label>
            <label>
              배치
              <Choice value={o.layout} options={LAYOUT_OPTIONS} onChange={(v) => set({ layout: v })} />
            </label>
            <label>
              여백 mm
              <input type="number" min={0} max={40} value={o.margin} onChange={(e) => set({ margin: num(e.target.value, 0, 40) })} />
            </label>
            <label>
              간격 mm
              <input type="number" min={0} max={30} value={o.gap} onChange={(e) => set({ gap: num(e.target.value, 0, 30) })} />
            </label>
            <label>
              캡션
              <Choice value={o.caption} options={CAPTIONS} onChange={(v) => set({ caption: v })} />
            </label>
            <label>
              제목
              <input
                value={o.title}
                placeholder="(선택)"
                onChange={(e) => set({ title: e.target.value })}
                onKeyDown={(e) => e.stopPropagation()}
              />
            </label>
            <div className="print-count">{`${photos.length}장 · ${pages}페이지`}</div>
            <div className="print-hint">{PRINT_HINT}</div>
          </div>
          <Preview photos={photos} o={o} />
        </div>
        {progress ? <div className="print-progress">{progress}</div> : null}
        {error ? <div className="print-error">{error}</div> : null}
        <div className="modal-buttons" style={{ display: "flex", justifyContent: "flex-end", gap: 8 }}>
          <button onClick={close} disabled={busy}>
            취소
          </button>
          <button className="primary" disabled={!photos.length || busy} onClick={() => void make()}>
            PDF 만들기
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows the print dialog while it is open. */
export function PrintHost() {
  const { open, photos } = usePrint();
  return open ? <PrintDialog photos={photos} /> : null;
}
