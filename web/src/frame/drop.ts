// Opening dropped paths and paths the system handed over: one routine for both.

import { kindOf } from "../library/browse";
import { useStore, type StoreState } from "../store";

const SESSION_FILE = /\.(hvs|hvsession|cosessiondb)$/i;
/** A last component ending in a dot and 2-5 letters or digits names a file, not a folder. */
const FILE_LIKE = /\.[A-Za-z0-9]{2,5}$/;

const trimSlashes = (p: string) => (p.length > 1 ? p.replace(/\/+$/, "") : p);
const dirOf = (p: string) => {
  const i = p.lastIndexOf("/");
  return i <= 0 ? "/" : p.slice(0, i);
};
const nameOf = (p: string) => trimSlashes(p).split("/").pop() ?? p;

export type DropPlan =
  | { kind: "photos"; folder: string; photos: string[] }
  | { kind: "folder"; folder: string }
  | { kind: "nothing" };

/** What a drop of these paths opens. */
export function planDrop(paths: string[]): DropPlan {
  const photos = paths.filter((p) => kindOf(nameOf(p)) !== null);
  if (photos.length) {
    const folder = dirOf(photos[0]);
    return { kind: "photos", folder, photos: photos.filter((p) => dirOf(p) === folder) };
  }
  const session = paths.find((p) => SESSION_FILE.test(trimSlashes(p)));
  if (session) return { kind: "folder", folder: trimSlashes(session) };
  // A folder dropped together with other files opens, whichever came first.
  const folder = paths.map(trimSlashes).find((p) => p && !FILE_LIKE.test(nameOf(p)));
  return folder ? { kind: "folder", folder } : { kind: "nothing" };
}

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

export async function openDropped(paths: string[], store: Store = useStore): Promise<void> {
  const plan = planDrop(paths);
  if (plan.kind === "nothing") {
    store.getState().say("사진이나 폴더를 끌어다 놓으세요");
    return;
  }
  const s = store.getState();
  try {
    if (s.listing?.path !== plan.folder || s.catalog) await s.openFolder(plan.folder);
  } catch (e) {
    store.getState().say(`열 수 없어요: ${nameOf(plan.folder)} (${e instanceof Error ? e.message : String(e)})`);
    return;
  }
  const held = new Set(store.getState().images.map((i) => i.path));
  const picked = plan.kind === "photos" ? plan.photos.filter((p) => held.has(p)) : [];
  if (picked.length) {
    await store.getState().setCurrent(picked[0]);
    store.getState().select(picked, `${picked.length}장을 열었어요`);
  } else {
    store.getState().say(`"${nameOf(plan.folder)}" 폴더를 열었어요`);
  }
}
