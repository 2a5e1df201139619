// The page's one way to the core: a named method per router command. The transport is
// injected so the same client runs in the shell, against the development server, and in tests.

import { call as shellCall, inShell as shellInShell, invoke as shellInvoke } from "../shell";
import { createAiQueue, AI_TIMEOUT_MS } from "./aiQueue";
import { packedSamples, readBodyReply, readLiveFrame, readPackedFrame, type BodyReply, type DecodedFrame, type LiveFrame } from "./frame";
import {
  checked,
  hasText,
  infoMap,
  isInfo,
  isListing,
  isObjectOrNull,
  isOk,
  isOkPath,
  isSidecarMap,
  isStringList,
  isText,
  type Guard,
} from "./replies";
import type { Entry, Info, JsonObject, JsonValue, Listing, OkPathReply, OkReply } from "./types";

/** One raw call; resolves to the reply bytes (a view that may share its buffer with more). */
export type Transport = (cmd: string, args?: unknown, body?: Uint8Array) => Promise<Uint8Array>;
export type Ask = (question: string, defaultAnswer: string) => Promise<string | null>;
export type SubjectMaskSupport = "unknown" | "yes" | "no";

export const NO_SUBJECT_MASK = "이 컴퓨터에서는 피사체 선택이 안 돼요";
/** What the vision tool says when its build has no subject mask (it fails every kind it lacks
 * with "vision: mask <kind> is not available in this build"). */
const SUBJECT_UNAVAILABLE = "mask subject is not available in this build";

export interface ApiDeps {
  call: Transport;
  inShell: boolean;
  /** Shell commands other than the router carriers (the native open dialog). */
  invoke?: (name: string, payload?: unknown) => Promise<unknown>;
  /** The text prompt used for pickers outside the shell. */
  ask?: Ask;
  aiTimeoutMs?: number;
  now?: () => Date;
  objectUrl?: (blob: Blob) => string;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Options of the native open dialog (one file or one folder). */
export interface OpenDialogOptions {
  directory: boolean;
  multiple: false;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface ExportOpts extends JsonObject {}

const utf8 = new TextDecoder("utf-8");

function parseJson<T>(bytes: Uint8Array): T {
  return JSON.parse(utf8.decode(bytes)) as T;
}

function defaultAsk(question: string, defaultAnswer: string): Promise<string | null> {
  const p = (globalThis as { prompt?: (q: string, d: string) => string | null }).prompt;
  return Promise.resolve(typeof p === "function" ? p(question, defaultAnswer) : null);
}

function defaultObjectUrl(blob: Blob): string {
  return URL.createObjectURL(blob);
}

export function createApi(deps: ApiDeps) {
  const raw = deps.call;
  const ask = deps.ask ?? defaultAsk;
  const now = deps.now ?? (() => new Date());
  const objectUrl = deps.objectUrl ?? defaultObjectUrl;
  const queue = createAiQueue(deps.aiTimeoutMs ?? AI_TIMEOUT_MS);

  let support: SubjectMaskSupport = "unknown";
  const supportListeners = new Set<() => void>();

  const json = async <T = JsonValue>(cmd: string, args: unknown = {}, body?: Uint8Array): Promise<T> =>
    parseJson<T>(await raw(cmd, args, body));
  /** A reply of a known shape: one that is not that shape fails like the command. */
  const typed = async <T>(guard: Guard<T>, cmd: string, args: unknown = {}, body?: Uint8Array): Promise<T> =>
    checked(cmd, parseJson<unknown>(await raw(cmd, args, body)), guard);
  const ok = (cmd: string, args: unknown = {}, body?: Uint8Array) => typed(isOk, cmd, args, body);
  const okPath = (cmd: string, args: unknown = {}, body?: Uint8Array) => typed(isOkPath, cmd, args, body);
  const paths = (cmd: string, args: unknown = {}) => typed(isStringList, cmd, args);
  const bytes = (cmd: string, args: unknown = {}, body?: Uint8Array): Promise<Uint8Array> => raw(cmd, args, body);
  const jpegUrl = async (cmd: string, args: unknown = {}): Promise<string> =>
    objectUrl(new Blob([(await raw(cmd, args)) as Uint8Array<ArrayBuffer>], { type: "image/jpeg" }));
  const ai = <T>(job: () => Promise<T>): Promise<T> => queue(job);

  const openDialog = async (opts: OpenDialogOptions): Promise<string | null> => {
    if (!deps.invoke) return null;
    const picked = await deps.invoke("dialog_open", opts);
    if (typeof picked === "string") return picked;
    if (Array.isArray(picked) && typeof picked[0] === "string") return picked[0];
    return null;
  };

  const api = {
    inShell: deps.inShell,

    // app
    ping: () => json<{ ok: boolean; version: string }>("ping"),
    startup: () => json<JsonObject>("startup"),
    log: async (text: string): Promise<void> => {
      try {
        await json("log", { msg: `[${now().toISOString()}] ${text}` });
      } catch {
        /* logging must never disturb the caller */
      }
    },
    updateWait: (after: number) => json("update_wait", { after }),
    updateRetry: () => json("update_retry"),
    updateApply: () => json("update_apply"),
    copyText: (text: string) => ok("copy_text", { text }),
    copyImage: (png: Uint8Array) => ok("copy_image", {}, png),
    openUrl: (url: string) => ok("open_url", { url }),
    reveal: (path: string) => ok("reveal", { path }),
    openWith: (paths: string[], app: string) => ok("open_with", { paths, app }),
    mkdir: (path: string) => ok("mkdir", { path }),
    http: (request: JsonObject) => json("http", request),

    // settings and caches
    readSettings: <T = JsonValue>(name: string) => json<T>("read_settings", { name }),
    writeSettings: (name: string, data: unknown) => ok("write_settings", { name, data }),
    cacheDir: async (name: string): Promise<string> => (await typed(hasText("path"), "cache_dir", { name })).path,
    clearCache: (name: string) => ok("clear_cache", { name }),

    // folders and files
    listFolder: (path: string) => typed(isListing, "list_folder", { path }),
    folderStamp: (paths: string[]) => json<string>("folder_stamp", { paths }),
    homeDirs: () => json("home_dirs"),
    moveFiles: (files: string[], dest: string) => paths("move_files", { paths: files, dest }),
    renameFiles: (items: [string, string][]) => paths("rename_files", { items }),
    trashFiles: (paths: string[]) => json("trash_files", { paths }),
    findByStem: (dir: string, stems: string[]) => json("find_by_stem", { dir, stems }),
    writeText: (path: string, text: string) => okPath("write_text", { path, text }),
    writeXmp: (path: string, text: string, overwrite = false) => okPath("write_xmp", { path, text, overwrite }),
    writeCube: (path: string, text: string) => okPath("write_cube", { path, text }),
    savePdf: (path: string, pdf: Uint8Array, open = true, noReplace = false) => okPath("save_pdf", { path, open, noReplace }, pdf),

    // images
    info: (path: string) => typed(isInfo, "info", { path }),
    infos: async (files: string[]): Promise<Record<string, Info>> =>
      checked("infos", infoMap(parseJson<unknown>(await raw("infos", { paths: files }))), (v): v is Record<string, Info> => v !== null),
    decode: async (path: string, half = true): Promise<DecodedFrame> => {
      const bytes = await raw("decode", { path, half });
      const frame = readPackedFrame(bytes);
      const data = packedSamples(bytes, frame);
      const halved = frame.info.halved;
      return { info: frame.info, width: frame.width, height: frame.height, data, half: typeof halved === "boolean" ? halved : half };
    },
    prefetch: async (path: string): Promise<void> => {
      try {
        await raw("prefetch", { path });
      } catch {
        /* a warm-up that fails costs nothing */
      }
    },
    thumbUrl: (path: string, size = 400) => jpegUrl("thumb", { path, size }),
    thumbBytes: (path: string, size = 1600) => bytes("thumb", { path, size }),
    lensProfile: (lens: string, focal: number, aperture: number) => json("lens_profile", { lens, focal, aperture }),
    dcpList: (make: string, model: string) => json<JsonValue[]>("dcp_list", { make, model }),
    dcpLoad: (path: string) => json("dcp_load", { path }),
    featurePrints: (paths: string[]) => json("feature_prints", { paths }),
    clearThumbs: (paths: string[]) => json<{ removed: number }>("clear_thumbs", { paths }),

    // sidecars and presets
    readSidecar: (path: string) => typed(isObjectOrNull, "read_sidecar", { path }),
    readSidecars: (files: string[]) => typed(isSidecarMap, "read_sidecars", { paths: files }),
    writeSidecar: (path: string, data: unknown) => ok("write_sidecar", { path, data }),
    readPresets: () => json("read_presets"),
    writePresets: (data: unknown) => ok("write_presets", { data }),

    // previews, masks, fills
    loadPreview: async (image: string, key: string): Promise<string | null> => {
      try {
        return await jpegUrl("load_preview", { image, key });
      } catch {
        return null;
      }
    },
    savePreview: (image: string, key: string, jpeg: Uint8Array) => ok("save_preview", { image, key }, jpeg),
    phonePreviewKey: (image: string) => json<{ key: string; linked: boolean }>("phone_preview_key", { image }),
    savePhonePreview: (image: string, key: string, jpeg: Uint8Array) =>
      ok("save_phone_preview", { image, key }, jpeg),
    saveMask: (path: string, id: string, mask: Uint8Array) => ok("save_mask", { path, id }, mask),
    loadMask: (path: string, id: string) => bytes("load_mask", { path, id }),
    saveFill: (path: string, id: string, fill: Uint8Array) => ok("save_fill", { path, id }, fill),
    loadFill: (path: string, id: string) => bytes("load_fill", { path, id }),

    // colour
    iccProfile: (space: string) => bytes("icc_profile", { space }),
    iccProofLut: async (path: string, display: string, paper: boolean): Promise<Float32Array> => {
      const reply = await raw("icc_proof_lut", { path, display, paper });
      if (reply.byteLength % 4 !== 0) throw new Error("proof table is truncated");
      // The table is read in place when it sits on a 4-byte boundary, else from a copy.
      const aligned = reply.byteOffset % 4 === 0 ? reply : reply.slice();
      return new Float32Array(aligned.buffer, aligned.byteOffset, aligned.byteLength / 4);
    },
    readIcc: async (path: string): Promise<string> => (await typed(hasText("b64"), "read_icc", { path })).b64,
    readC1Icc: async (name: string): Promise<string> => (await typed(hasText("b64"), "read_icc", { name })).b64,
    readC1Profile: async (name: string): Promise<string> => (await typed(hasText("b64"), "read_c1profile", { name })).b64,
    readLut: async (path: string): Promise<string> => (await typed(hasText("text"), "read_lut", { path })).text,
    lutHald: (n: number, block: number) => typed(isText, "lut_hald", { n, block }),

    // export and import
    exportImage: (options: ExportOpts, pixels: Uint8Array) => okPath("export", options, pixels),
    exportOriginals: (items: [string, JsonValue][], dest: string) => paths("export_originals", { items, dest }),
    importSources: () => json("import_sources"),
    importScan: (src: string) => json("import_scan", { src }),
    importCopy: (files: string[], dest: string, byDate: boolean, backup?: string | null) =>
      json("import_copy", { files, dest, byDate, backup }),
    hotTake: (src: string, dest: string, copy = false, settle = 1500) => paths("hot_take", { src, dest, copy, settle }),

    // sessions and catalogs
    newSession: (parent: string, name: string, folders?: JsonObject | null) => json("new_session", { parent, name, folders }),
    sessionInfo: (path: string) => typed(isObjectOrNull, "session_info", { path }),
    setSessionGallery: (root: string, gallery: JsonValue, create = false) =>
      json("set_session_gallery", { root, gallery, create }),
    setSessionFolder: (root: string, role: string, folder: string) => json("set_session_folder", { root, role, folder }),
    captureOneSettings: (path: string) => json("capture_one_settings", { path }),
    captureOneAlbums: (path: string) => json("capture_one_albums", { path }),
    lightroomSettings: (path: string) => json("lightroom_settings", { path }),

    // merges
    hdrMerge: (paths: string[]) => json<{ evSpan: number | null; frames: number; path: string }>("hdr_merge", { paths }),
    focusStack: (paths: string[]) => json<{ align: number[][]; frames: number; path: string }>("focus_stack", { paths }),
    panoMerge: (paths: string[], focal35?: number | null) =>
      json<{ frames: number; height: number; path: string; width: number }>("pano_merge", { paths, focal35 }),

    // USB camera
    tetherDetect: (quick = false) => json("tether_detect", { quick }),
    tetherNaming: (template: string, start: number) => ok("tether_naming", { template, start }),
    tetherStart: (folder: string) => json("tether_start", { folder }),
    tetherStop: () => json("tether_stop"),
    tetherStatus: () => json("tether_status"),
    tetherMode: (mode: string) => json("tether_mode", { mode }),
    tetherCapture: (folder: string) => json("tether_capture", { folder }),
    cameraConfig: () => json("camera_config"),
    cameraSet: (name: string, value: string) => json("camera_set", { name, value }),
    cameraLive: (on: boolean) => json("camera_live", { on }),
    cameraLiveFrame: async (after: number): Promise<LiveFrame> => readLiveFrame(await raw("camera_live_frame", { after })),
    cameraPreview: () => jpegUrl("camera_preview"),

    // LUMIX
    lumixConnect: (host: string, folder: string, raw_: boolean) => json("lumix_connect", { host, folder, raw: raw_ }),
    lumixDisconnect: () => ok("lumix_disconnect"),
    lumixState: () => json("lumix_state"),
    lumixSettings: () => json("lumix_settings"),
    lumixSet: (name: string, value: string) => json("lumix_set", { name, value }),
    lumixCapture: () => json("lumix_capture"),
    lumixAutofocus: () => json("lumix_af"),
    lumixSync: () => json<{ files: string[] }>("lumix_sync"),
    lumixStream: (on: boolean) => json("lumix_stream", { on }),
    lumixFrame: () => jpegUrl("lumix_frame"),

    // phone link
    linkStatus: (start = true) => json("link_status", { start }),
    linkWait: (after: number) => json("link_wait", { after }),
    linkEnable: (on: boolean) => json("link_enable", { on }),
    linkUnpair: (dev: string) => json("link_unpair", { dev }),
    linkPair: (dev: string, code: string, allow: boolean) => json("link_pair", { dev, code, allow }),
    linkConfig: (config: JsonObject) => json("link_config", config),
    linkCert: (payload: JsonObject) => json("link_cert", payload),
    linkCam: () => json("link_cam", {}),
    linkCamFrame: (after: number) => bytes("link_cam_frame", { after }),
    linkCamCmd: (command: JsonObject) => json("link_cam_cmd", command),
    linkMacCam: (state: JsonValue) => json("link_mac_cam", { state }),
    linkMacCamFrame: (seq: number, ms: number, jpeg: string) => json("link_mac_cam_frame", { seq, ms, jpeg }),
    linkMacCamErr: (msg: string) => json("link_mac_cam_err", { msg }),
    linkMacCamCmds: () => json("link_mac_cam_cmds"),

    // AI (one at a time)
    aiMask: (kind: string, image: Uint8Array): Promise<Uint8Array> => {
      if (kind !== "subject") return ai(() => raw("ai_mask", { kind }, image));
      if (support === "no") return Promise.reject(new Error(NO_SUBJECT_MASK));
      return ai(() => raw("ai_mask", { kind }, image)).then(
        (buf) => {
          support = "yes";
          return buf;
        },
        (e: unknown) => {
          const msg = e instanceof Error ? e.message : String(e);
          if (msg.includes(SUBJECT_UNAVAILABLE) && support !== "no") {
            support = "no";
            for (const fn of [...supportListeners]) {
              try {
                fn();
              } catch {
                /* one listener's fault must not hide the change from the rest */
              }
            }
          }
          throw e;
        },
      );
    },
    aiHorizon: (image: Uint8Array) => ai(() => json("ai_horizon", {}, image)),
    aiFaces: (image: Uint8Array) => ai(() => json("ai_faces", {}, image)),
    aiSaliency: (image: Uint8Array) => ai(() => json("ai_saliency", {}, image)),
    aiFaceInfo: (image: Uint8Array) => ai(() => json("ai_faceinfo", {}, image)),
    aiBodyPose: (image: Uint8Array) => ai(() => json("ai_bodypose", {}, image)),
    aiLandmarks: (image: Uint8Array) => ai(() => json("ai_landmarks", {}, image)),
    aiFaceMesh: (image: Uint8Array) => ai(() => json("ai_facemesh", {}, image)),
    aiBody: (image: Uint8Array): Promise<BodyReply> => ai(async () => readBodyReply(await raw("ai_body", {}, image))),

    // pickers
    pickFile: (name: string, extensions: string[]): Promise<string | null> =>
      deps.inShell
        ? openDialog({ directory: false, multiple: false, filters: [{ name, extensions }] })
        : ask(name, ""),
    pickFolder: (defaultPath?: string, title?: string): Promise<string | null> =>
      deps.inShell
        ? openDialog({
            directory: true,
            multiple: false,
            ...(defaultPath ? { defaultPath } : {}),
            ...(title ? { title } : {}),
          })
        : ask(title || "폴더 경로", defaultPath || ""),
    pickApp: (): Promise<string | null> =>
      deps.inShell
        ? openDialog({ directory: false, multiple: false, defaultPath: "/usr/share/applications", filters: [{ name: "Application", extensions: ["desktop"] }] })
        : ask("앱 경로 (/usr/share/applications/….desktop)", ""),
  };

  return {
    api,
    subjectMaskSupport: (): SubjectMaskSupport => support,
    onSubjectMaskSupport: (listener: () => void): (() => void) => {
      supportListeners.add(listener);
      return () => {
        supportListeners.delete(listener);
      };
    },
  };
}

export type Api = ReturnType<typeof createApi>["api"];
export type { DecodedFrame, LiveFrame, BodyReply, Entry, Info, Listing };

const client = createApi({ call: shellCall, inShell: shellInShell, invoke: shellInvoke });

export const api: Api = client.api;
export const subjectMaskSupport = client.subjectMaskSupport;
export const onSubjectMaskSupport = client.onSubjectMaskSupport;
