// Page benchmark of the develop renderer (not a test): a 24 MP photo decoded at half size
// (3000 x 2000 source texture, 6000 x 4000 output). Prints the figures; asserts nothing.
// Run: npm run bench:render [-- <halfWidth> <halfHeight>]

import { openHarness } from "./render/driver.mjs";

const halfW = Number(process.argv[2] ?? 3000);
const halfH = Number(process.argv[3] ?? 2000);
const { page, errors, close } = await openHarness({ width: 1280, height: 800 });
try {
  const r = await page.evaluate(([w, h]) => window.hv.bench(w, h, w * 2, h * 2), [halfW, halfH]);
  const f = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`renderer: ${r.renderer}`);
  console.log(`source ${halfW} x ${halfH} (half size), output ${halfW * 2} x ${halfH * 2}, canvas 1280 x 800`);
  console.log(`first frame after setSource:      ${f(r.firstFrame)}`);
  for (const [name, d] of [["exposure", r.exposure], ["curve", r.curve], ["saturation", r.saturation]]) {
    console.log(`redraw while dragging ${name.padEnd(10)}  ${f(d.ms)} per frame (passes in 10 frames: pre ${d.pre}, cache ${d.cache}, cached ${d.cached})`);
  }
  console.log(`renderPixels full size, 8-bit:    ${f(r.renderFull8)}`);
  console.log(`renderPixels full size, 16-bit:   ${f(r.renderFull16)}`);
  // Banding: distinct 16-bit levels of a 4096-step grey ramp through a steep curve and contrast.
  const levels = await page.evaluate(() => {
    const id = [{ x: 0, y: 0 }, { x: 1, y: 1 }];
    const steep = [{ x: 0, y: 0 }, { x: 0.3, y: 0.05 }, { x: 0.7, y: 0.95 }, { x: 1, y: 1 }];
    window.hv.load({ w: 4096, h: 1, pattern: "gradient" }, { curves: { master: steep, r: id, g: id, b: id, luma: id }, contrast: 60 });
    const px = window.hv.pixels(4096, 1, "srgb", 16);
    return new Set(px.filter((_, i) => i % 3 === 1)).size;
  });
  console.log(`distinct 16-bit levels of a 4096-step ramp through a steep curve: ${levels} (8 bits = 256)`);
} finally {
  if (errors.length) console.log(`page errors:\n  ${errors.join("\n  ")}`);
  await close();
}
