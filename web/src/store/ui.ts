// What the frame and the screens change besides records: named intents, so a screen says what
// it means ("show this tab", "select these") and the store keeps the rules that go with it
// (showing a tab shows the tool panel; a layout choice is remembered).

import type { Album } from "../library/browse";
import type { Ctx } from "./context";
import { settings } from "./settings";
import type { StoreFields, UiActions } from "./state";

export type { UiActions, ViewFields, ViewFlag } from "./state";

export function uiActions(ctx: Ctx): UiActions {
  const { get, set } = ctx;
  return {
    say: (status) => set({ status }),
    select: (paths, status) => set(status === undefined ? { selected: paths } : { selected: paths, status }),
    setTool: (tool, tab) => set(tab ? { tool, tab, hideTools: false } : { tool }),
    showTab: (tab) => set({ tab, hideTools: false }),
    setView: (partial) => set(partial),
    toggleView: (flag) => set({ [flag]: !get()[flag] } as Partial<StoreFields>),
    setFilterRating: (n) => set({ filterRating: n, status: n ? `별 ${n}개 이상만 보여요` : "별점 필터를 풀었어요" }),
    setBrushes: (partial) => {
      const s = get();
      set({
        ...(partial.brush ? { brush: { ...s.brush, ...partial.brush } } : {}),
        ...(partial.heal ? { heal: { ...s.heal, ...partial.heal } } : {}),
        ...(partial.liqBrush ? { liqBrush: { ...s.liqBrush, ...partial.liqBrush } } : {}),
      });
    },
    setLayout: (partial) => {
      if (partial.browserPos !== undefined) settings.browserPos.write(partial.browserPos);
      if (partial.toolsSide !== undefined) settings.toolsSide.write(partial.toolsSide);
      if (partial.viewInfo !== undefined) settings.viewInfo.write(partial.viewInfo);
      set(partial);
    },
    setAlbum: (album: Album | null) => set({ album }),
    closeFolder: () => set({ listing: null, images: [], current: null, selected: [], session: null }),
    mirrorMain: (m) => {
      const s = get();
      const patch: Partial<StoreFields> = { before: m.before, current: m.current };
      if (m.current && m.sidecar) {
        patch.sidecars = { ...s.sidecars, [m.current]: m.sidecar };
        if (m.info) patch.infos = { ...s.infos, [m.current]: m.info };
        if (m.entry) patch.images = [m.entry];
      }
      set(patch);
    },
    reloadRecords: async (paths) => {
      // Changed on disk by someone else (a paired phone): what the page holds is out of date.
      const sidecars = { ...get().sidecars };
      for (const p of paths) delete sidecars[p];
      set({ sidecars });
      for (const p of paths) await get().ensureSidecar(p).catch(() => undefined);
    },
  };
}
