// Virtual copies: extra records of one photo file, saved inside its sidecar.

import { expandVariants, realPath, variantId, variantNumber, variantsOf } from "./address";
import { errorText, type Ctx } from "./context";
import { freshRecord, sharedRecord, type SidecarRecord } from "./record";
import type { StoreActions } from "./state";

/** The id the next variant of a photo takes: "v2" first, then one past the highest. */
export function nextVariantId(base: string, addresses: Iterable<string>): string {
  const nums = variantsOf(base, addresses).map(variantNumber);
  return "v" + (Math.max(1, ...nums) + 1);
}

export function variantActions(ctx: Ctx): Pick<StoreActions, "newVariant" | "deleteVariant" | "moveVariant"> {
  const { get, set, deps } = ctx;

  const newVariant: StoreActions["newVariant"] = async (duplicate) => {
    const s = get();
    if (!s.current || !s.listing) return;
    const base = realPath(s.current);
    const id = nextVariantId(base, Object.keys(s.sidecars));
    const address = `${base}#${id}`;
    const source = duplicate ? (s.sidecars[s.current] ?? (await get().ensureSidecar(s.current))) : null;
    // A duplicate shares its source's parts: records are never changed in place.
    const record = sharedRecord(source ? { ...source } : freshRecord());
    const sidecars = { ...get().sidecars, [address]: record };
    const listing = get().listing;
    set({
      sidecars,
      images: expandVariants(listing?.images ?? [], sidecars),
      status: `${duplicate ? "복제" : "새"} 변형 ${id} 만들었어요`,
    });
    try {
      await deps.api.writeSidecar(address, record);
    } catch (err) {
      set({ status: "변형 저장 실패: " + errorText(err) });
      // Kept as a pending save, so the variant reaches disk with the next flush or change.
      ctx.saves.schedule(address, get().sidecars[address] ?? record);
    }
    await get().setCurrent(address);
  };

  const deleteVariant: StoreActions["deleteVariant"] = async (address) => {
    const s = get();
    if (!variantId(address) || !s.listing) return;
    const sidecars = { ...s.sidecars };
    delete sidecars[address];
    ctx.saves.drop(address);
    set({ sidecars, images: expandVariants(s.listing.images, sidecars) });
    try {
      await deps.api.writeSidecar(address, null);
    } catch (err) {
      deps.warn("delete variant", errorText(err));
    }
    await get().setCurrent(realPath(address));
  };

  /** Shows two records at each other's address, with their thumbnails. */
  const exchange = (a: string, b: string, recA: SidecarRecord, recB: SidecarRecord) =>
    set((st) => {
      const thumbs = { ...st.thumbs };
      const [ta, tb] = [thumbs[a], thumbs[b]];
      if (tb === undefined) delete thumbs[a];
      else thumbs[a] = tb;
      if (ta === undefined) delete thumbs[b];
      else thumbs[b] = ta;
      return { sidecars: { ...st.sidecars, [a]: recB, [b]: recA }, thumbs };
    });

  const moveVariant: StoreActions["moveVariant"] = async (direction) => {
    const s = get();
    const cur = s.current;
    if (!cur) return;
    const base = realPath(cur);
    const line = s.images.map((i) => i.path).filter((p) => realPath(p) === base);
    const at = line.indexOf(cur);
    const target = line[at + direction];
    if (line.length < 2 || at < 0 || target === undefined) {
      set({ status: direction < 0 ? "이미 첫 번째 변형이에요" : "이미 마지막 변형이에요" });
      return;
    }
    let recA: SidecarRecord;
    let recB: SidecarRecord;
    try {
      recA = await get().ensureSidecar(cur);
      recB = await get().ensureSidecar(target);
    } catch (err) {
      set({ status: `변형을 옮기지 못했어요: ${errorText(err)}` });
      return;
    }
    exchange(cur, target, recA, recB);
    // Both sidecars change together: one written and the other not would leave one look twice
    // and the other nowhere, so a failure puts both back.
    const failed = await ctx.saves.writeTogether([
      [cur, recB],
      [target, recA],
    ]);
    if (failed.length) {
      exchange(cur, target, recB, recA);
      const undone = await ctx.saves.writeTogether([
        [cur, recA],
        [target, recB],
      ]);
      // What could not be put back stays pending and is retried like any other save.
      for (const a of undone) ctx.saves.schedule(a, a === cur ? recA : recB);
      set({ status: "변형을 옮기지 못해 두 변형을 되돌렸어요" });
      return;
    }
    await get().setCurrent(target);
    set({ status: direction < 0 ? "변형을 한 단계 올렸어요" : "변형을 한 단계 내렸어요" });
  };

  return { newVariant, deleteVariant, moveVariant };
}
