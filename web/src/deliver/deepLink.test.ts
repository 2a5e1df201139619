import { afterEach, describe, expect, it, vi } from "vitest";
import { GalleryClient } from "./client";
import { openGalleryLink, parseGalleryLink, UNKNOWN_LINK, type LinkHost } from "./deepLink";
import { fakeService, fakeTokens } from "./fakeService";
import type { Gallery } from "./galleryTypes";
import { allLinks, newLink, setLinkHost } from "./links";
import * as watch from "./watch";

describe("gallery deep links", () => {
  it.each([
    ["halvane://gallery/link?id=abc_1-Z&name=%20Kim%20", { id: "abc_1-Z", name: "Kim" }],
    ["halvane:gallery/link/?id=a", { id: "a", name: "" }],
    ["halvane://gallery/link?id=" + "a".repeat(64), { id: "a".repeat(64), name: "" }],
    ["halvane://gallery/link?id=" + "a".repeat(65), null],
    ["halvane://gallery/open?id=a", null],
    ["halvane://gallery/link?id=a%2Fb", null],
    ["halvane://gallery/link", null],
    ["https://gallery/link?id=a", null],
  ])("%s", (text, want) => {
    expect(parseGalleryLink(text)).toEqual(want);
  });

  it("cuts the name at 200 characters", () => {
    expect(parseGalleryLink(`halvane://gallery/link?id=a&name=${"n".repeat(300)}`)?.name).toHaveLength(200);
  });
});

describe("attaching a folder from a deep link", () => {
  afterEach(() => {
    setLinkHost(null);
    vi.restoreAllMocks();
  });

  function setup(photos: string[], folders: Record<string, string[]>, sessions: Record<string, { name: string; gallery?: { id: string; owner: string } }> = {}) {
    const BASE = "https://gallery.test";
    const svc = fakeService(BASE);
    const g: Gallery = { id: "g1", title: "Title", sessionName: "Wed", photoCount: photos.length, selectedCount: 0, photos: photos.map((n, i) => ({ id: `p${i}`, name: n })), selections: [] };
    const orig = svc.http;
    svc.http = async (req) => (String(req.url).endsWith("/galleries/g1") ? { status: 200, body: JSON.stringify(g) } : orig(req));
    let links: Record<string, unknown> = {};
    const sessionInfo = async (p: string) => {
      const root = Object.keys(sessions).find((r) => p === r || p.startsWith(r + "/"));
      return root ? { root, name: sessions[root].name, kind: "halvane", folders: { capture: "Capture", selects: "Selects" }, gallery: sessions[root].gallery ?? null } : null;
    };
    setLinkHost({
      readSettings: async () => links,
      writeSettings: async (_n, d) => void (links = JSON.parse(JSON.stringify(d))),
      sessionInfo,
      setSessionGallery: async () => undefined,
      owner: async () => "me",
    });
    vi.spyOn(watch, "reportLinks").mockResolvedValue(undefined);
    const picks: string[] = [];
    const said: string[] = [];
    const asked: string[] = [];
    const host: LinkHost = {
      client: () => new GalleryClient(BASE, { http: svc.http, tokens: fakeTokens("me") }),
      owner: async () => "me",
      pickFolder: async () => picks.shift() ?? null,
      sessionInfo,
      listFolder: async (p) => {
        const dirs = Object.keys(folders).filter((f) => f.startsWith(p + "/") && !f.slice(p.length + 1).includes("/")).map((f) => ({ name: f.split("/").pop()!, path: f }));
        return p in folders || dirs.length ? { images: (folders[p] ?? []).map((n) => ({ name: n })), dirs } : null;
      },
      home: async () => [{ name: "Desktop", path: "/home/u/Desktop" }],
      choose: async (t) => {
        asked.push(t);
        return 1;
      },
      confirm: async (t) => {
        asked.push(t);
        return true;
      },
      notify: (t) => void said.push(t),
      say: (t) => void said.push(t),
      open: async () => undefined,
    };
    return { host, picks, said, asked, links: () => allLinks() };
  }

  it("refuses an unknown link", async () => {
    const t = setup([], {});
    await openGalleryLink("halvane://gallery/open?id=g1", t.host);
    expect(t.said).toEqual([UNKNOWN_LINK]);
  });

  it("takes a plain folder with three of five photos, refuses one with two of three", async () => {
    const t = setup(["a.CR3", "b.CR3", "c.CR3", "d.CR3", "e.CR3"], { "/p/F/Capture": ["A.cr3", "b.jpg", "x.jpg"], "/p/F/Selects": ["c.CR3"] });
    t.picks.push("/p/F");
    await openGalleryLink("halvane://gallery/link?id=g1", t.host);
    expect(Object.keys(await t.links())).toEqual(["/p/F"]);
    expect(t.said.at(-1)).toBe("'Wed' 세션을 셀렉 갤러리에 연결했어요");

    const u = setup(["a.CR3", "b.CR3", "c.CR3"], { "/p/G/Capture": ["a.CR3", "b.CR3"] });
    u.picks.push("/p/G");
    await openGalleryLink("halvane://gallery/link?id=g1&name=Mine", u.host);
    expect(u.asked).toEqual(["이 폴더의 Capture·Selects에 갤러리 사진과 같은 이름의 파일이 없어요."]);
    expect(await u.links()).toEqual({});
  });

  it("refuses a session linked to another gallery and warns for a session without the photos", async () => {
    const t = setup(["a.CR3"], { "/s/A/Capture": ["z.CR3"] }, { "/s/A": { name: "A" } });
    // The session's own link is to another gallery.
    await (await import("./links")).setSessionLink("/s/A", newLink("g2", "me", "other"));
    t.picks.push("/s/A");
    await openGalleryLink("halvane://gallery/link?id=g1", t.host);
    expect(t.asked).toEqual(["이 세션은 다른 갤러리에 연결돼 있어요."]);

    const u = setup(["a.CR3"], { "/s/B/Capture": ["z.CR3"] }, { "/s/B": { name: "B" } });
    u.picks.push("/s/B");
    await openGalleryLink("halvane://gallery/link?id=g1", u.host);
    expect(u.asked).toEqual(["'B' 세션에는 갤러리 사진과 같은 이름의 파일이 없어요. 그래도 연결할까요?"]);
    expect(Object.keys(await u.links())).toEqual(["/s/B"]);
  });
});
