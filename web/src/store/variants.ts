// Virtual copies: extra records of one photo file, saved inside its sidecar.

import { expandVariants, realPath, variantId, variantNumber, variantsOf } from "./address";
import { errorText, type Ctx } from "./context";
import { freshRecord, sharedRecord } from "./record";
import type { StoreActions } from "./state";

/** The id the next variant of a photo takes: "v2" first, then one past the highest. */
export function nextVariantId(base: string, addresses: Iterable<string>): string {
  const nums = variantsOf(base, addresses).map(variantNumber);
  return "v" + (Math.max(1, ...nums) + 1);
}

export function variantActions(ctx: Ctx): Pick<StoreActions, "newVariant" | "deleteVariant"> {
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

  return { newVariant, deleteVariant };
}
