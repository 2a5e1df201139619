// Checks of the core's replies, one per kind of reply. A reply of the wrong shape (another
// version of the core, a damaged settings file passed through) is a failed command, not a
// value that breaks whatever reads it later.

import type { Entry, Info, JsonObject, Listing, OkPathReply, OkReply } from "./types";

export type Guard<T> = (v: unknown) => v is T;

export const isObject = (v: unknown): v is JsonObject => typeof v === "object" && v !== null && !Array.isArray(v);
const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isStr = (v: unknown): v is string => typeof v === "string";
const numList = (v: unknown): boolean => Array.isArray(v) && v.every(isNum);
const matrix = (v: unknown): boolean => Array.isArray(v) && v.every((row) => numList(row) || isNum(row));

export const isStringList: Guard<string[]> = (v): v is string[] => Array.isArray(v) && v.every(isStr);

export const isEntry: Guard<Entry> = (v): v is Entry =>
  isObject(v) && isStr(v.name) && isStr(v.path) && isNum(v.size) && isNum(v.mtime) && isStr(v.ext) && typeof v.isDir === "boolean";

export const isListing: Guard<Listing> = (v): v is Listing =>
  isObject(v) &&
  isStr(v.path) &&
  (v.parent === null || isStr(v.parent)) &&
  Array.isArray(v.dirs) &&
  v.dirs.every(isEntry) &&
  Array.isArray(v.images) &&
  v.images.every(isEntry);

const INFO_NUMBERS = ["width", "height", "rawWidth", "rawHeight", "flip", "iso", "shutter", "aperture", "focalLen", "timestamp"] as const;
const INFO_TEXTS = ["make", "model", "lens", "kind"] as const;

export const isInfo: Guard<Info> = (v): v is Info =>
  isObject(v) &&
  INFO_NUMBERS.every((k) => isNum(v[k])) &&
  INFO_TEXTS.every((k) => isStr(v[k])) &&
  numList(v.camMul) &&
  numList(v.preMul) &&
  matrix(v.rgbCam) &&
  matrix(v.camXyz);

/** A map of `Info` records: entries that are not records are left out (one bad photo spoils no batch). */
export function infoMap(v: unknown): Record<string, Info> | null {
  if (!isObject(v)) return null;
  const out: Record<string, Info> = {};
  for (const [k, info] of Object.entries(v)) if (isInfo(info)) out[k] = info;
  return out;
}

/** A sidecar record, a session description: an object, or null when there is none. */
export const isObjectOrNull: Guard<JsonObject | null> = (v): v is JsonObject | null => v === null || isObject(v);

export const isSidecarMap: Guard<Record<string, JsonObject>> = (v): v is Record<string, JsonObject> =>
  isObject(v) && Object.values(v).every((doc) => doc === null || isObject(doc));

export const isOk: Guard<OkReply> = (v): v is OkReply => isObject(v) && typeof v.ok === "boolean";

export const isOkPath: Guard<OkPathReply> = (v): v is OkPathReply => isObject(v) && typeof v.ok === "boolean" && isStr(v.path);

export const hasText =
  <K extends string>(key: K): Guard<Record<K, string>> =>
  (v): v is Record<K, string> =>
    isObject(v) && isStr(v[key]);

export const isText: Guard<string> = (v): v is string => isStr(v);

/** The reply, when the guard accepts it; otherwise a failure naming the command. */
export function checked<T>(cmd: string, v: unknown, guard: Guard<T>): T {
  if (!guard(v)) throw new Error(`unexpected reply to ${cmd}`);
  return v;
}
