// Test stand-ins: a command client over an in-memory folder tree with sidecar files that
// merge the way the core's do, and a local storage with a size limit. Used by the store tests only.

import type { Entry, Info, JsonObject, Listing } from "../core/types";
import type { StoreApi } from "./deps";
import type { KeyValueStore } from "./local";

export class MemoryStorage implements KeyValueStore {
  private map = new Map<string, string>();
  constructor(private quota = Infinity) {}
  get length(): number {
    return this.map.size;
  }
  key(i: number): string | null {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k: string): string | null {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string): void {
    const size = [...this.map].reduce((n, [kk, vv]) => n + (kk === k ? 0 : kk.length + vv.length), 0);
    if (size + k.length + v.length > this.quota) {
      const e = new Error("The quota has been exceeded.");
      e.name = "QuotaExceededError";
      throw e;
    }
    this.map.set(k, String(v));
  }
  removeItem(k: string): void {
    this.map.delete(k);
  }
  keys(): string[] {
    return [...this.map.keys()];
  }
}

export function entry(path: string): Entry {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return { name, path, size: 1, mtime: 0, ext: dot < 0 ? "" : name.slice(dot + 1), isDir: false };
}

export interface Call {
  cmd: string;
  args: unknown;
}

const split = (address: string): [string, string | null] => {
  const m = /^(.*)#([A-Za-z0-9]+)$/.exec(address);
  return m ? [m[1], m[2]] : [address, null];
};

const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));
const lost = () => new Error("connection to the host was lost");
const wait = (ms: number | undefined) => (ms ? new Promise<void>((r) => setTimeout(r, ms)) : Promise.resolve());

/** The name the core gives a moved file when `name` is taken: "a.nef", then "a-1.nef", "a-2.nef"... */
function numbered(name: string, n: number): string {
  if (n === 0) return name;
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? `${name}-${n}` : `${name.slice(0, dot)}-${n}${name.slice(dot)}`;
}

export function fakeInfo(path: string, kind = "raw"): Info {
  return {
    width: 6000, height: 4000, rawWidth: 6000, rawHeight: 4000, flip: 0, camMul: [], preMul: [], rgbCam: [], camXyz: [],
    iso: 100, shutter: 0.01, aperture: 8, focalLen: 50, timestamp: 0, make: "Make", model: "Model", lens: "Lens " + path, kind,
  };
}

/** A folder tree in memory; sidecar documents keyed by photo path, as the core keeps them. */
export class FakeHost {
  folders = new Map<string, string[]>();
  docs = new Map<string, unknown>();
  settings = new Map<string, unknown>();
  sessions = new Map<string, JsonObject>();
  presets: unknown = [];
  calls: Call[] = [];
  /** Addresses whose next sidecar writes fail (count per address). */
  failWrites = new Map<string, number>();
  /**
   * Reads that fail, as a lost connection fails them: sidecar addresses (a batch read fails
   * when it asks for one of them), "settings:<name>" and "presets".
   */
  failReads = new Set<string>();
  /** Milliseconds each of the next sidecar writes to an address takes (the core's pool runs them side by side). */
  delayWrites = new Map<string, number[]>();
  /** Milliseconds a read of one sidecar takes. */
  delayReads = new Map<string, number>();
  /** Milliseconds a listing of the folder takes. */
  delayLists = new Map<string, number>();

  folder(path: string, names: string[]): this {
    this.folders.set(path, names.map((n) => `${path}/${n}`));
    return this;
  }

  writesOf(address: string): unknown[] {
    return this.calls.filter((c) => c.cmd === "write_sidecar" && (c.args as { path: string }).path === address).map((c) => (c.args as { data: unknown }).data);
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  private log(cmd: string, args: unknown) {
    this.calls.push({ cmd, args: clone(args) });
  }

  readRecord(address: string): unknown {
    const [file, variant] = split(address);
    const doc = this.docs.get(file) as JsonObject | undefined;
    if (!variant) return doc ?? null;
    const vs = doc && typeof doc === "object" ? (doc.variants as JsonObject | undefined) : undefined;
    return vs && vs[variant] !== undefined ? clone(vs[variant]) : null;
  }

  api(): StoreApi {
    const host = this;
    const list = (path: string): Listing => {
      const names = host.folders.get(path);
      if (!names) throw new Error(`No such file or directory (os error 2)`);
      return { path, parent: null, dirs: [], images: names.map(entry) };
    };
    const api = {
      async listFolder(path: string) {
        host.log("list_folder", { path });
        await wait(host.delayLists.get(path));
        return list(path);
      },
      async infos(paths: string[]) {
        host.log("infos", { paths });
        return Object.fromEntries(paths.map((p) => [p, fakeInfo(p)]));
      },
      async info(path: string) {
        host.log("info", { path });
        return fakeInfo(path);
      },
      async sessionInfo(path: string) {
        host.log("session_info", { path });
        for (const [root, s] of host.sessions) if (path === root || path.startsWith(root + "/")) return clone(s);
        return null;
      },
      async readSettings(name: string) {
        host.log("read_settings", { name });
        if (host.failReads.has(`settings:${name}`)) throw lost();
        return clone(host.settings.get(name) ?? null);
      },
      async writeSettings(name: string, data: unknown) {
        host.log("write_settings", { name, data });
        host.settings.set(name, clone(data));
        return { ok: true };
      },
      async readSidecar(path: string) {
        host.log("read_sidecar", { path });
        await wait(host.delayReads.get(path));
        if (host.failReads.has(path)) throw lost();
        return clone(host.readRecord(path));
      },
      async readSidecars(paths: string[]) {
        host.log("read_sidecars", { paths });
        if (paths.some((p) => host.failReads.has(p))) throw lost();
        const out: Record<string, unknown> = {};
        for (const p of paths) {
          const r = host.readRecord(p);
          if (r !== null) out[p] = clone(r);
        }
        return out;
      },
      async writeSidecar(path: string, data: unknown) {
        host.log("write_sidecar", { path, data });
        data = clone(data);
        await wait(host.delayWrites.get(path)?.shift());
        const left = host.failWrites.get(path) ?? 0;
        if (left > 0) {
          host.failWrites.set(path, left - 1);
          throw new Error("Read-only file system (os error 30)");
        }
        const [file, variant] = split(path);
        const doc = host.docs.get(file);
        if (variant) {
          const d = (doc && typeof doc === "object" ? clone(doc) : { v: 1 }) as JsonObject;
          const vs = (d.variants && typeof d.variants === "object" ? d.variants : {}) as JsonObject;
          if (data === null) delete vs[variant];
          else vs[variant] = clone(data) as JsonObject;
          d.variants = vs;
          host.docs.set(file, d);
        } else {
          const next = clone(data) as JsonObject;
          if (next && typeof next === "object" && !("variants" in next) && doc && typeof doc === "object" && "variants" in (doc as JsonObject)) {
            next.variants = (doc as JsonObject).variants;
          }
          host.docs.set(file, next);
        }
        return { ok: true };
      },
      async readPresets() {
        host.log("read_presets", {});
        if (host.failReads.has("presets")) throw lost();
        return clone(host.presets);
      },
      async writePresets(data: unknown) {
        host.log("write_presets", { data });
        host.presets = clone(data);
        return { ok: true };
      },
      async moveFiles(paths: string[], dest: string) {
        host.log("move_files", { paths, dest });
        const moved: string[] = [];
        for (const p of paths) {
          const dir = p.slice(0, p.lastIndexOf("/"));
          const names = host.folders.get(dir);
          if (!names) continue;
          host.folders.set(dir, names.filter((n) => n !== p));
          const name = p.slice(p.lastIndexOf("/") + 1);
          const there = host.folders.get(dest) ?? [];
          let n = 0;
          while (there.includes(`${dest}/${numbered(name, n)}`)) n++;
          const target = `${dest}/${numbered(name, n)}`;
          host.folders.set(dest, [...there, target]);
          // The sidecar goes along under the photo's new name.
          if (host.docs.has(p)) {
            host.docs.set(target, host.docs.get(p));
            host.docs.delete(p);
          }
          moved.push(target);
        }
        return moved;
      },
      async lensProfile(lens: string) {
        host.log("lens_profile", { lens });
        return { name: lens };
      },
    };
    return api as unknown as StoreApi;
  }
}
