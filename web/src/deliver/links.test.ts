import { afterEach, describe, expect, it } from "vitest";
import type { JsonValue } from "../core/types";
import { galleryLinkPaths, newLink, relinkSession, sessionLink, setLinkHost, setSessionLink, useSessionGallery } from "./links";

interface Sess {
  root: string;
  name: string;
  kind: string;
  gallery: { id: string; owner?: string } | null;
}

function host(owner: string, sessions: Record<string, Sess>, links: Record<string, unknown> = {}) {
  const settings = new Map<string, unknown>([["sessionGalleries", links]]);
  const fileWrites: [string, JsonValue, boolean][] = [];
  setLinkHost({
    readSettings: async (n) => settings.get(n) ?? null,
    writeSettings: async (n, d) => void settings.set(n, JSON.parse(JSON.stringify(d))),
    sessionInfo: async (p) => {
      const s = Object.values(sessions).find((x) => p === x.root || p.startsWith(x.root + "/"));
      return s ? { ...s } : null;
    },
    setSessionGallery: async (r, g, c) => {
      fileWrites.push([r, g, c]);
      const s = sessions[r];
      if (s) s.gallery = (g as Sess["gallery"]) ?? null;
    },
    owner: async () => owner,
  });
  return { stored: () => settings.get("sessionGalleries") as Record<string, { id: string }>, fileWrites };
}

const sess = (root: string, gallery: Sess["gallery"] = null, kind = "halvane"): Sess => ({ root, name: root.split("/").pop()!, kind, gallery });

describe("session links", () => {
  afterEach(() => {
    setLinkHost(null);
    useSessionGallery.setState({ root: null, link: null });
  });

  it("gives no link without an account or for another account's gallery", async () => {
    host("", { "/s/A": sess("/s/A") }, { "/s/A": newLink("g1", "me", "A") });
    expect(await sessionLink("/s/A")).toBeNull();
    // The file names another owner: the saved link of that root is not used.
    host("me", { "/s/A": sess("/s/A", { id: "g1", owner: "other" }) }, { "/s/A": newLink("g2", "me", "A") });
    expect(await sessionLink("/s/A")).toBeNull();
    // The saved link belongs to another account.
    host("me", { "/s/A": sess("/s/A", { id: "g1", owner: "" }) }, { "/s/A": newLink("g1", "other", "A") });
    expect(await sessionLink("/s/A")).toBeNull();
  });

  it("gets the link back for a session copied elsewhere, moving it from the old root", async () => {
    const h = host("me", { "/new/A": sess("/new/A", { id: "g1", owner: "me" }) }, { "/old/A": { ...newLink("g1", "me", "A"), since: 55 } });
    const link = await sessionLink("/new/A");
    expect([link?.id, link?.since]).toEqual(["g1", 55]);
    expect(Object.keys(h.stored())).toEqual(["/new/A"]);
    // Only the file knows the gallery: a new link is made under the session's name.
    const h2 = host("me", { "/x/B": sess("/x/B", { id: "g9", owner: "me" }) });
    expect((await sessionLink("/x/B"))?.title).toBe("B");
    expect(h2.stored()["/x/B"].id).toBe("g9");
  });

  it("writes the id and owner into a session file that lacks them, never into another program's session", async () => {
    const h = host("me", { "/s/A": sess("/s/A") }, { "/s/A": newLink("g1", "me", "A") });
    expect((await sessionLink("/s/A"))?.id).toBe("g1");
    expect(h.fileWrites).toEqual([["/s/A", { id: "g1", owner: "me" }, false]]);
    const h2 = host("me", { "/s/C": sess("/s/C", null, "captureone") }, { "/s/C": newLink("g1", "me", "C") });
    expect((await sessionLink("/s/C"))?.id).toBe("g1");
    expect(h2.fileWrites).toEqual([]);
    // A folder inside another session is not that session's root: its file is not read or written.
    const h3 = host("me", { "/s/A": sess("/s/A", { id: "g5", owner: "me" }) }, { "/s/A/Capture": newLink("g7", "me", "x") });
    expect((await sessionLink("/s/A/Capture"))?.id).toBe("g7");
    expect(h3.fileWrites).toEqual([]);
  });

  it("reads an older link's captures flag as upload", async () => {
    host("me", { "/s/A": sess("/s/A") }, { "/s/A": { id: "g1", owner: "me", title: "A", auto: { captures: true, selections: false } } });
    expect((await sessionLink("/s/A"))?.auto).toEqual({ upload: true, selections: false });
  });

  it("attaches a gallery to one root only, and stores or clears a link with its session file", async () => {
    const h = host("me", { "/a": sess("/a"), "/b": sess("/b") }, { "/a": newLink("g1", "me", "Old title") });
    useSessionGallery.setState({ root: "/b", link: null });
    const link = await relinkSession("/b", { id: "g1", title: "New", client: { name: "Kim" } });
    expect(link.title).toBe("Old title");
    expect(await galleryLinkPaths("g1")).toEqual(["/b"]);
    expect(h.fileWrites.at(-1)).toEqual(["/b", { id: "g1", owner: "me" }, true]);
    expect(useSessionGallery.getState().link?.id).toBe("g1");
    await setSessionLink("/b", null);
    expect(h.stored()).toEqual({});
    expect(h.fileWrites.at(-1)).toEqual(["/b", null, false]);
    expect(useSessionGallery.getState().link).toBeNull();
  });
});
