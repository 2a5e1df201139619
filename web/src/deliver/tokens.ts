// Our own token provider for the gallery service: the photographer signs in once with the
// account's e-mail and password; the bearer token, its refresh token, the account id and a
// random device id are kept in the settings "galleryAuth" (written 0600 by the core). The
// password itself is sent once and never kept, shown or logged.

import { api } from "../core/api";
import type { JsonObject, JsonValue } from "../core/types";
import type { AuthAnswer } from "./galleryTypes";

export interface GalleryAuth {
  /** The service address the tokens belong to. */
  server: string;
  token: string;
  refreshToken: string;
  account: string;
  email: string;
  device: string;
}

export interface AuthHost {
  http: (req: JsonObject) => Promise<unknown>;
  readSettings: (name: string) => Promise<unknown>;
  writeSettings: (name: string, data: unknown) => Promise<unknown>;
  random: () => string;
}

const randomDevice = (): string => {
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  return [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
};

export const defaultAuthHost = (): AuthHost => ({
  http: (req) => api.http(req),
  readSettings: (n) => api.readSettings(n),
  writeSettings: (n, d) => api.writeSettings(n, d),
  random: randomDevice,
});

const str = (v: unknown): string => (typeof v === "string" ? v : "");

function authOf(v: unknown): GalleryAuth | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  return { server: str(o.server), token: str(o.token), refreshToken: str(o.refreshToken), account: str(o.account), email: str(o.email), device: str(o.device) };
}

export const SIGN_IN_FAILED = "로그인하지 못했어요";

export interface TokenProvider {
  /** The bearer token for the service address, or "" when signed out (or signed in elsewhere). */
  token(server: string): Promise<string>;
  /** The account id, "" when signed out. */
  account(server: string): Promise<string>;
  device(): Promise<string>;
  /** One fresh token after a 401; "" when none can be had. */
  refresh(server: string): Promise<string>;
  signIn(server: string, email: string, password: string): Promise<void>;
  signOut(): Promise<void>;
  /** The signed-in e-mail for the screens, "" when signed out. */
  who(server: string): Promise<string>;
  /** Called whenever the account changes (sign-in, sign-out, a refresh that failed). */
  onAccount(fn: () => void): () => void;
}

interface HttpReply {
  status: number;
  body: string;
}

const replyOf = (v: unknown): HttpReply => {
  const o = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return { status: typeof o.status === "number" ? o.status : 0, body: str(o.body) };
};

function parseAuth(reply: HttpReply): AuthAnswer | null {
  if (reply.status < 200 || reply.status > 299) return null;
  try {
    const v = JSON.parse(reply.body) as Record<string, JsonValue>;
    if (typeof v.token !== "string" || !v.token || typeof v.account !== "string" || !v.account) return null;
    return { token: v.token, refreshToken: str(v.refreshToken), account: v.account, email: str(v.email) };
  } catch {
    return null;
  }
}

function serviceMessage(reply: HttpReply): string {
  try {
    const v = JSON.parse(reply.body) as Record<string, unknown>;
    if (typeof v.message === "string" && v.message) return v.message;
  } catch {
    /* the status says enough */
  }
  return `HTTP ${reply.status}`;
}

export function createTokenProvider(host: AuthHost = defaultAuthHost()): TokenProvider {
  let cached: GalleryAuth | null = null;
  let loading: Promise<GalleryAuth> | null = null;
  let refreshing: Promise<string> | null = null;
  const listeners = new Set<() => void>();
  const changed = () => {
    for (const fn of listeners) fn();
  };

  const load = (): Promise<GalleryAuth> => {
    if (cached) return Promise.resolve(cached);
    return (loading ??= host
      .readSettings("galleryAuth")
      .then(authOf, () => null)
      .then((a) => {
        cached = a ?? { server: "", token: "", refreshToken: "", account: "", email: "", device: "" };
        loading = null;
        return cached;
      }));
  };
  const store = async (a: GalleryAuth) => {
    cached = a;
    await host.writeSettings("galleryAuth", { ...a });
  };
  const device = async (): Promise<string> => {
    const a = await load();
    if (a.device) return a.device;
    const next = { ...a, device: host.random() };
    await store(next).catch(() => undefined);
    return next.device;
  };
  const mine = (a: GalleryAuth, server: string) => !!a.token && a.server === server;

  return {
    async token(server) {
      const a = await load();
      return mine(a, server) ? a.token : "";
    },
    async account(server) {
      const a = await load();
      return mine(a, server) ? a.account : "";
    },
    device,
    async who(server) {
      const a = await load();
      return mine(a, server) ? a.email || a.account : "";
    },
    refresh(server) {
      // Requests that fail together share one refresh.
      return (refreshing ??= (async () => {
        const a = await load();
        if (!mine(a, server) || !a.refreshToken) return "";
        const reply = replyOf(
          await host.http({ method: "POST", url: `${server}/api/v2/auth/refresh`, json: { refreshToken: a.refreshToken, device: await device() } }).catch(() => null),
        );
        const got = parseAuth(reply);
        if (got) {
          await store({ ...a, token: got.token, refreshToken: got.refreshToken || a.refreshToken, account: got.account }).catch(() => undefined);
          return got.token;
        }
        if (reply.status === 401 || reply.status === 403) {
          // The refresh token is spent: signed out until the next sign-in.
          await store({ ...a, token: "", refreshToken: "" }).catch(() => undefined);
          changed();
        }
        return "";
      })().finally(() => {
        refreshing = null;
      }));
    },
    async signIn(server, email, password) {
      if (!server) throw new Error(SIGN_IN_FAILED + ": 서버 주소가 없어요");
      const dev = await device();
      const reply = replyOf(await host.http({ method: "POST", url: `${server}/api/v2/auth/login`, json: { email, password, device: dev } }));
      const got = parseAuth(reply);
      if (!got) throw new Error(`${SIGN_IN_FAILED}: ${serviceMessage(reply)}`);
      const a = await load();
      await store({ ...a, server, token: got.token, refreshToken: got.refreshToken, account: got.account, email: got.email || email, device: dev });
      changed();
    },
    async signOut() {
      const a = await load();
      await store({ ...a, token: "", refreshToken: "", account: "", email: "" });
      changed();
    },
    onAccount(fn) {
      listeners.add(fn);
      return () => void listeners.delete(fn);
    },
  };
}

let shared: TokenProvider | null = null;
export const tokens = (): TokenProvider => (shared ??= createTokenProvider());
/** Tests put their own provider in place. */
export const setTokenProvider = (p: TokenProvider | null): void => {
  shared = p;
};
