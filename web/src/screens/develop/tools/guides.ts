// Composition guides drawn inside a (possibly turned) rectangle given by its four corners
// (top-left, top-right, bottom-right, bottom-left) in canvas pixels.

type P = { x: number; y: number };

const GOLDEN = 0.381966;

/** The point at fractions (u, v) of the rectangle. */
function at(c: readonly P[], u: number, v: number): P {
  const top = { x: c[0].x + (c[1].x - c[0].x) * u, y: c[0].y + (c[1].y - c[0].y) * u };
  const bottom = { x: c[3].x + (c[2].x - c[3].x) * u, y: c[3].y + (c[2].y - c[3].y) * u };
  return { x: top.x + (bottom.x - top.x) * v, y: top.y + (bottom.y - top.y) * v };
}

function line(g: CanvasRenderingContext2D, a: P, b: P): void {
  g.moveTo(a.x, a.y);
  g.lineTo(b.x, b.y);
}

/** The fractions at which the guide type draws its lines across both axes. */
export function guideStops(type: string): number[] {
  switch (type) {
    case "thirds":
      return [1 / 3, 2 / 3];
    case "golden":
      return [GOLDEN, 1 - GOLDEN];
    case "grid":
      return [1, 2, 3, 4, 5].map((i) => i / 6);
    default:
      return [];
  }
}

export function drawGuides(g: CanvasRenderingContext2D, type: string, c: readonly P[]): void {
  g.save();
  g.strokeStyle = "rgba(255,255,255,0.55)";
  g.lineWidth = 1;
  g.beginPath();
  for (const s of guideStops(type)) {
    line(g, at(c, s, 0), at(c, s, 1));
    line(g, at(c, 0, s), at(c, 1, s));
  }
  if (type === "diagonal") {
    line(g, c[0], c[2]);
    line(g, c[1], c[3]);
  }
  if (type === "spiral") {
    // Quarter arcs through successively smaller golden rectangles, traced as polylines.
    let box = { u0: 0, v0: 0, u1: 1, v1: 1 };
    for (let i = 0; i < 8; i++) {
      const side = i % 4;
      const { u0, v0, u1, v1 } = box;
      const du = u1 - u0;
      const dv = v1 - v0;
      let centre: [number, number];
      let from: number;
      let ru: number;
      let rv: number;
      if (side === 0) {
        const cut = u0 + du * (1 - GOLDEN);
        centre = [cut, v1];
        ru = cut - u0;
        rv = dv;
        from = Math.PI;
        box = { u0: cut, v0, u1, v1 };
      } else if (side === 1) {
        const cut = v0 + dv * (1 - GOLDEN);
        centre = [u0, cut];
        ru = du;
        rv = cut - v0;
        from = -Math.PI / 2;
        box = { u0, v0: cut, u1, v1 };
      } else if (side === 2) {
        const cut = u1 - du * (1 - GOLDEN);
        centre = [cut, v0];
        ru = u1 - cut;
        rv = dv;
        from = 0;
        box = { u0, v0, u1: cut, v1 };
      } else {
        const cut = v1 - dv * (1 - GOLDEN);
        centre = [u1, cut];
        ru = du;
        rv = v1 - cut;
        from = Math.PI / 2;
        box = { u0, v0, u1, v1: cut };
      }
      for (let k = 0; k <= 16; k++) {
        const a = from + (k / 16) * (Math.PI / 2);
        const p = at(c, centre[0] + Math.cos(a) * ru, centre[1] + Math.sin(a) * rv);
        if (k === 0) g.moveTo(p.x, p.y);
        else g.lineTo(p.x, p.y);
      }
    }
  }
  g.stroke();
  g.restore();
}
