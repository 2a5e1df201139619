import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api } from "../core/api";
import { cardClient, invalidFields, saveSessionClient } from "../export/sessionClients";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { useDeliver } from "./client";
import { fakeService, fakeTokens } from "./fakeService";
import { inviteText, withLang } from "./invite";
import { newLink, setLinkHost } from "./links";
import { setTokenProvider } from "./tokens";
import { reportLinks } from "./watch";

describe("invitations", () => {
  const g = { title: "Kim wedding", url: "https://g.test/g/1", loginUrl: "https://g.test/g/1/login", client: { name: "Kim", email: "kim@example.com" } };
  it("for a client with an e-mail: four lines, the last the phone hint", () => {
    expect(inviteText(g, "en", "https://g.test").split("\n")).toEqual([
      "Your photos from Kim wedding are ready. Tap the heart on the ones you like.",
      "Address: https://g.test/g/1/login?lang=en",
      "E-mail: kim@example.com",
      "Phone: the mobile number you gave us at the shoot",
    ]);
  });
  it("with a login id, without a client, and in an unknown language", () => {
    expect(inviteText({ ...g, loginUrl: null, client: { name: "K", loginId: "kim77" } }, "ja", "https://g.test").split("\n")[2]).toBe("ID: kim77");
    expect(inviteText({ ...g, loginUrl: null, client: { name: "K", loginId: "kim77" } }, "ja", "https://g.test").split("\n")[1]).toBe("アドレス: https://g.test/?lang=ja");
    expect(inviteText({ ...g, client: null }, "xx", "https://g.test")).toBe("Kim wedding 사진이 준비됐어요.\nhttps://g.test/g/1?lang=xx");
    expect(withLang("not a url", "ko")).toBe("not a url");
    expect(withLang("https://a.test/?lang=en&x=1", "zh")).toBe("https://a.test/?lang=zh&x=1");
  });
});

describe("client cards", () => {
  it("checks the form's fields", () => {
    const ok = { name: "Kim", email: "kim@example.com", phone: "+82 (10) 1234-5678" };
    expect(invalidFields(ok)).toEqual([]);
    expect(invalidFields({ name: " ", email: "kim@localhost", phone: "12345" })).toEqual(["name", "email", "phone"]);
    expect(invalidFields({ ...ok, email: "a b@c.de", phone: "010-1234-567x" })).toEqual(["email", "phone"]);
    expect(invalidFields({ ...ok, phone: "1234567890123456" })).toEqual(["phone"]);
  });

  it("takes the gallery's client, with the saved phone only for the same e-mail", () => {
    const saved = { name: "Kim", email: "KIM@example.com", phone: "010" };
    expect(cardClient(saved, null)).toBe(saved);
    expect(cardClient(saved, { name: "Kim S", email: "kim@example.com" })).toEqual({ name: "Kim S", email: "kim@example.com", phone: "010" });
    expect(cardClient(saved, { name: "Lee", email: "lee@example.com" })).toEqual({ name: "Lee", email: "lee@example.com", phone: "" });
  });

  it("keeps the card of a folder that cannot be read, drops one whose folder is now another session's", async () => {
    let doc: Record<string, unknown> = { "/usb/Old": { name: "A", email: "", phone: "" }, "/s/Moved/Capture": { name: "B", email: "", phone: "" } };
    const writes: unknown[] = [];
    const host = {
      readSettings: async <T,>() => doc as T,
      writeSettings: async (_n: string, d: unknown) => {
        writes.push(d);
        doc = d as Record<string, unknown>;
        return { ok: true };
      },
      sessionInfo: async (p: string) => (p.startsWith("/s/Moved") ? { root: "/s/Moved" } : null),
    };
    await saveSessionClient("/s/New", { name: " Kim ", email: "", phone: "" }, host);
    expect(doc).toEqual({ "/usb/Old": { name: "A", email: "", phone: "" }, "/s/New": { name: "Kim", email: "", phone: "" } });
    await saveSessionClient("/s/New", { name: "Kim" }, host);
    expect(writes).toHaveLength(1);
  });
});

describe("link reports", () => {
  const BASE = "https://gallery.test";
  let svc: ReturnType<typeof fakeService>;
  beforeEach(() => {
    setKeyValueStore(new MemoryStorage());
    svc = fakeService(BASE);
    useDeliver.setState({ cfg: { server: BASE, quality: 92, format: "jpeg1000" } });
    setTokenProvider(fakeTokens("me"));
    const links = { "/gone/Wed": newLink("g1", "me", "Wed"), "/s/Wed": newLink("g1", "me", "Wed"), "/s/Other": newLink("g2", "other", "O") };
    setLinkHost({ readSettings: async () => links, writeSettings: async () => undefined, sessionInfo: async () => null, setSessionGallery: async () => undefined, owner: async () => "me" });
    vi.spyOn(api, "http").mockImplementation((r) => svc.http(r) as never);
    vi.spyOn(api, "sessionInfo").mockImplementation(async (p: string) => (p === "/s/Wed" ? { root: "/s/Wed", name: "Wed session" } : null) as never);
    vi.spyOn(api, "linkStatus").mockResolvedValue({ me: { name: "  Studio PC " } } as never);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    setTokenProvider(null);
    setLinkHost(null);
  });

  it("reports the root that still holds the session, once in 12 hours unless forced", async () => {
    await reportLinks(false);
    const sent = svc.seen.filter((r) => r.path.endsWith("/link"));
    expect(sent.map((r) => [r.path, r.json])).toEqual([["/api/v2/galleries/g1/link", { device: "dev-1", deviceName: "Studio PC", ok: true, sessionName: "Wed session" }]]);
    await reportLinks(false);
    expect(svc.seen.filter((r) => r.path.endsWith("/link"))).toHaveLength(1);
    await reportLinks(true);
    expect(svc.seen.filter((r) => r.path.endsWith("/link"))).toHaveLength(2);
  });
});
