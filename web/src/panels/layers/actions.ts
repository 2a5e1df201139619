// The layer and mask action ids (menus, keys, palette) and the tools of the Layers & Retouch tab.

import { registerFeature } from "../../frame/features";
import { layers, spots } from "./index";

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** Runs an operation that may fail; a failure goes to the status line. */
export function reported(run: () => unknown): void {
  Promise.resolve()
    .then(run)
    .catch((e: unknown) => layers.say(message(e)));
}

/** Turns the fade line of the active brush layer on or off; on creates it and picks its tool. */
export function toggleFade(on?: boolean): void {
  const layer = layers.activeLayer();
  if (layer && layer.mask.type !== "brush") return;
  let now = false;
  const done = layers.editActive((l) => {
    const limit = l.mask.limit;
    now = on ?? !limit?.enabled;
    l.mask.limit = limit ? { ...limit, enabled: now } : { enabled: now, a: { x: 0.5, y: 0.35 }, b: { x: 0.5, y: 0.65 } };
  });
  if (done && now) layers.setTool("fade");
}

export function registerLayerActions(): () => void {
  return registerFeature({
    actions: {
      "layer.newEmpty": () => layers.addLayer(false),
      "layer.newFilled": () => layers.addLayer(true),
      "layer.fromBase": () => layers.moveBaseToLayer(),
      "layer.duplicate": () => layers.duplicateLayer(),
      "layer.delete": () => layers.deleteLayer(),
      "layer.toggle": () => layers.toggleLayer(),
      "layers.toggleAll": () => layers.toggleAllLayers(),
      "layer.opUp": () => layers.layerOpacity(0.1),
      "layer.opDown": () => layers.layerOpacity(-0.1),
      "layer.up": () => layers.stepLayer(1),
      "layer.down": () => layers.stepLayer(-1),
      "layer.bg": () => layers.selectLayer(null),
      "layer.saveStyleBrush": () => reported(() => layers.saveStyleBrush()),
      "layer.copySel": () => reported(() => layers.copyLayerToSelected()),
      "mask.feather": () => reported(() => layers.featherMask()),
      "mask.refine": () => layers.refineMask(),
      "mask.luma": () => layers.lumaRange(),
      "mask.fill": () => layers.fillMask(),
      "mask.clear": () => layers.clearMask(),
      "mask.invert": () => layers.invertMask(),
      "mask.fade": () => toggleFade(),
      // The AI layers report their own failures.
      "mask.people": () => void layers.addAiLayer("person").catch(() => {}),
      "mask.subject": () => void layers.addAiLayer("subject").catch(() => {}),
      "mask.background": () => void layers.addAiLayer("background").catch(() => {}),
    },
    tools: {
      "tool.spot": { tool: "heal", tab: "local" },
      "tool.aierase": { tool: "aierase", tab: "local" },
    },
  });
}

export { spots };
