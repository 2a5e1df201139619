// The layer, mask and spot operations of the main store, and the store of saved style brushes.

import { create } from "zustand";
import { api, subjectMaskSupport } from "../../core/api";
import { encodeJpeg } from "../../export/jpeg";
import { ask } from "../../frame/dialogs";
import { proposeSpotSourceOn } from "../../portrait/spotSource";
import { renderSourcePixels } from "../../portrait/sourcePixels";
import { realPath, useStore } from "../../store";
import { settings } from "../../store/settings";
import type { LayerEnv } from "./env";
import { brushList, createLayerOps, type StyleBrush } from "./ops";
import { createSpotOps, spotsOf } from "./spots";

/** The saved style brushes ("halvane.styleBrushes"). */
export const useStyleBrushes = create<{ list: StyleBrush[] }>()(() => ({ list: brushList(settings.styleBrushes.read()) }));

export const mainEnv: LayerEnv = {
  store: useStore,
  ask,
  aiMask: (kind, jpeg) => api.aiMask(kind, jpeg),
  aiLandmarks: (jpeg) => api.aiLandmarks(jpeg),
  saveMask: (path, id, mask) => api.saveMask(path, id, mask),
  hasMask: (path, id) => api.loadMask(path, id).then((m) => m.byteLength >= 8, () => false),
  renderSource: (path, record, longEdge) => renderSourcePixels(path, record, longEdge),
  encodeJpeg,
  subjectSupport: () => subjectMaskSupport(),
  proposeSpotSource: (x, y, r) => {
    const s = useStore.getState();
    const rec = s.current ? s.sidecars[s.current] : undefined;
    return s.current && rec ? proposeSpotSourceOn(realPath(s.current), x, y, r, spotsOf(rec.adjust)) : null;
  },
  readBrushes: () => settings.styleBrushes.read(),
  writeBrushes: (list) => {
    settings.styleBrushes.write(list as unknown[]);
    useStyleBrushes.setState({ list: brushList(list) });
  },
};

export const layers = createLayerOps(mainEnv);
export const spots = createSpotOps(mainEnv);

export { createLayerOps, createSpotOps, brushList, type StyleBrush };
export { findBlemishes, type Blemish } from "./blemishes";
export { darkCircleStrokes, LAYER_LIMIT, LAYER_LIMIT_SHORT, NO_LAYER, NO_PHOTO } from "./ops";
