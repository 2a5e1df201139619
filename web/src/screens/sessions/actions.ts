// The session actions: a new session, the open folder as a role folder, emptying the
// session trash, and the capture counter.

import { api } from "../../core/api";
import { ask, confirmBox } from "../../frame/dialogs";
import { registerFeature } from "../../frame/features";
import { syncCaptureNaming } from "../../library/naming";
import { errorText } from "../../store/context";
import { fileName, sessionFolder, type SessionLike } from "../../store/address";
import { settings } from "../../store/settings";
import { useStore, type StoreState } from "../../store";
import type { Listing } from "../../core/types";
import { openNewSession } from "./newSession";
import { openCardImport } from "./cardImport";

export type Role = "capture" | "selects" | "output" | "trash";

export const ROLE_WORDS: Record<Role, string> = { capture: "촬영", selects: "선택", output: "출력", trash: "휴지통" };
export const OPEN_SESSION_FIRST = "세션 안의 폴더를 먼저 여세요";
export const CAPTURE_ONE_SESSION = "Capture One 세션은 Capture One에서 바꿔 주세요";
export const TRASH_EMPTY = "세션 휴지통이 비어 있어요";

type Store = { getState: () => StoreState; setState: (p: Partial<StoreState>) => void };

export interface SessionActionDeps {
  store: Store;
  setSessionFolder: (root: string, role: string, folder: string) => Promise<unknown>;
  listFolder: (path: string) => Promise<Listing>;
  trashFiles: (paths: string[]) => Promise<unknown>;
  confirm: (title: string, ok: string) => Promise<boolean>;
  ask: (title: string, value: string) => Promise<string | null>;
  nextNumber: () => Promise<number>;
  dispatch: (event: string) => void;
}

const defaultDeps = (): SessionActionDeps => ({
  store: useStore,
  setSessionFolder: (root, role, folder) => api.setSessionFolder(root, role, folder),
  listFolder: (p) => api.listFolder(p),
  trashFiles: (paths) => api.trashFiles(paths),
  confirm: (title, ok) => confirmBox(title, ok),
  ask: (title, value) => ask(title, value),
  nextNumber: () => syncCaptureNaming(),
  dispatch: (name) => window.dispatchEvent(new Event(name)),
});

const status = (d: SessionActionDeps, text: string) => d.store.getState().set({ status: text });

const foldersOf = (v: unknown): SessionLike["folders"] | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as SessionLike["folders"]) : null;

/** Makes the open folder the session's folder for `role`. */
export async function setRoleFolder(role: Role, d: SessionActionDeps = defaultDeps()): Promise<void> {
  const s = d.store.getState();
  const session = s.session;
  const folder = s.listing?.path;
  if (!session || typeof session.root !== "string" || !session.root || !folder) return status(d, OPEN_SESSION_FIRST);
  if (session.kind === "captureone") return status(d, CAPTURE_ONE_SESSION);
  const word = ROLE_WORDS[role];
  try {
    const folders = foldersOf(await d.setSessionFolder(session.root, role, folder));
    // Only the session it was asked for: another folder may have been opened meanwhile.
    const now = d.store.getState().session;
    if (folders && now?.root === session.root) d.store.setState({ session: { ...now, folders } });
    status(d, `${fileName(folder)} → ${word} 폴더`);
  } catch (err) {
    status(d, `${word} 폴더로 정하지 못했어요: ${errorText(err)}`);
  }
}

/** Moves the photos of the session's trash folder to the system trash, after asking. */
export async function emptySessionTrash(d: SessionActionDeps = defaultDeps()): Promise<void> {
  const s = d.store.getState();
  if (!s.listing) return status(d, OPEN_SESSION_FIRST);
  const trash = sessionFolder(s.listing.path, s.session, "Trash");
  let photos: string[];
  try {
    photos = (await d.listFolder(trash)).images.map((e) => e.path);
  } catch {
    photos = [];
  }
  if (!photos.length) return status(d, TRASH_EMPTY);
  const n = photos.length;
  if (!(await d.confirm(`세션 휴지통의 ${n}장을 휴지통으로 옮길까요? (파일 관리자의 휴지통에서 되돌릴 수 있어요)`, "비우기"))) return;
  try {
    await d.trashFiles(photos);
  } catch (err) {
    // Nothing was moved: the message says why (this build has no system-trash helper).
    return status(d, errorText(err));
  }
  if (d.store.getState().listing?.path === trash) await d.store.getState().refreshFolder().catch(() => undefined);
  status(d, `세션 휴지통의 ${n}장을 휴지통으로 옮겼어요`);
}

function counterStatus(chosen: number, free: number): string {
  return free > chosen ? `다음 촬영 번호: ${free} (${chosen}번대는 이미 파일이 있어 건너뛰어요)` : `다음 촬영 번호: ${chosen}`;
}

async function storeStart(n: number, d: SessionActionDeps): Promise<void> {
  settings.captureStart.write(n);
  d.dispatch("halvane-capcounter");
  status(d, counterStatus(n, await d.nextNumber()));
}

/** Asks for the next capture number; an answer that is no number changes nothing. */
export async function setCounter(d: SessionActionDeps = defaultDeps()): Promise<void> {
  const next = await d.nextNumber();
  const answer = await d.ask("다음 촬영 번호", String(next));
  if (answer === null) return;
  const n = Math.floor(Number(answer.trim()));
  if (!answer.trim() || !Number.isFinite(n)) return;
  await storeStart(Math.max(1, n), d);
}

/** Starts the capture numbers at 1 again. */
export function resetCounter(d: SessionActionDeps = defaultDeps()): Promise<void> {
  return storeStart(1, d);
}

export function registerSessionActions(): () => void {
  const offActions = registerFeature({
    actions: {
      "file.newSession": () => openNewSession(),
      "file.import": () => openCardImport(),
      "ses.asCapture": () => setRoleFolder("capture"),
      "ses.asSelects": () => setRoleFolder("selects"),
      "ses.asOutput": () => setRoleFolder("output"),
      "ses.asTrash": () => setRoleFolder("trash"),
      "file.emptyTrash": () => emptySessionTrash(),
      "cap.setCounter": () => setCounter(),
      "cap.resetCounter": () => resetCounter(),
    },
  });
  return offActions;
}
