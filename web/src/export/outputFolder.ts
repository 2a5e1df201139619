// Where a photo's exported files go, when the recipe does not name a folder.

import { fileName, folderOf, joinPath, realPath, type SessionLike } from "../store/address";

const ROLE = /^(.*[_\- ])?(Capture|Selects)$/;

/**
 * The recipe folder when given; for a photo inside the open session, the session's output
 * folder; for a photo in a "Capture" or "Selects" role folder, the sibling output folder with
 * the same prefix; else the photo's folder + "/Output".
 */
export function outputFolder(path: string, recipeFolder?: string | null, session?: SessionLike | null): string {
  if (recipeFolder) return recipeFolder;
  const file = realPath(path);
  const folder = folderOf(file);
  const root = session?.root?.replace(/\/+$/, "");
  if (root && (folder === root || folder.startsWith(root + "/"))) {
    const out = session?.folders?.output;
    return joinPath(root, typeof out === "string" && out ? out : "Output");
  }
  const m = ROLE.exec(fileName(folder));
  if (m) return joinPath(folderOf(folder), (m[1] ?? "") + "Output");
  return joinPath(folder, "Output");
}
