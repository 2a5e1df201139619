import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Listing } from "../../core/types";
import { setSessionClient } from "../../export/sessionClients";
import { DEFAULT_SESSION_FOLDERS } from "../../library/naming";
import { MemoryStorage } from "../../store/fakeHost";
import { setKeyValueStore } from "../../store/local";
import { settings } from "../../store/settings";
import type { StoreState } from "../../store";
import { emptySessionTrash, resetCounter, setCounter, setRoleFolder, type SessionActionDeps } from "./actions";
import { computerName, locationLine, THIS_COMPUTER } from "./location";
import { createSession, defaultLocation, templateList, templateNameOf, withTemplate, type CreateDeps } from "./newSession";
import { recentRows } from "./recent";

beforeEach(() => setKeyValueStore(new MemoryStorage()));

const listing = (path: string, names: string[]): Listing => ({
  path,
  parent: null,
  dirs: [],
  images: names.map((n) => ({ name: n, path: `${path}/${n}`, size: 1, mtime: 0, ext: n.split(".").pop()!, isDir: false })),
});

describe("location line", () => {
  const places = [
    { name: "Home", path: "/home/kim" },
    { name: "Pictures", path: "/home/kim/Bilder" },
    { name: "Desktop", path: "/home/kim/Desktop" },
    { name: "Downloads", path: "/home/kim/Downloads" },
    { name: "CARD", path: "/media/kim/CARD" },
    { name: "backup", path: "/mnt/backup" },
  ];
  it.each([
    ["/home/kim/Bilder/2025/Wed", "studio › 사진 › 2025 › Wed"],
    ["/home/kim/Pictures/x", "studio › 사진 › x"],
    ["/home/kim/Videos/clip/", "studio › 동영상 › clip"],
    ["/home/kim/Documents", "studio › 문서"],
    ["/home/kim/work/Wed", "studio › work › Wed"],
    ["/home/kim", "studio"],
    ["/media/kim/CARD/DCIM/100", "CARD › DCIM › 100"],
    ["/mnt/backup", "backup"],
    ["/srv/photos/Wed", "studio › srv › photos › Wed"],
    ["/home/kimberly/x", "studio › home › kimberly › x"],
  ])("%s", (path, want) => {
    expect(locationLine(path, places, "studio")).toBe(want);
  });

  it("translates the folder words and names the computer from the phone link when it can", () => {
    expect(locationLine("/home/kim/Music/a", places, "PC", (w) => (w === "음악" ? "Music" : w))).toBe("PC › Music › a");
    expect(computerName({ available: false })).toBe(THIS_COMPUTER);
    expect(computerName({ name: " Studio PC " })).toBe("Studio PC");
  });
});

describe("recent rows", () => {
  it("list a session once, skip folders that cannot be listed, and name loose folders by their path", async () => {
    const sessions: Record<string, unknown> = {
      "/s/Wed/Wed_Selects": { root: "/s/Wed", name: "Wed" },
      "/s/Wed/Wed_Capture": { root: "/s/Wed", name: "Wed" },
    };
    const folders: Record<string, Listing> = {
      "/s/Wed/Wed_Selects": listing("/s/Wed/Wed_Selects", ["a.jpg"]),
      "/s/Wed/Wed_Capture": listing("/s/Wed/Wed_Capture", ["a.jpg", "b.jpg"]),
      "/loose/Trip": listing("/loose/Trip", []),
    };
    const rows = await recentRows(["/gone", "/s/Wed/Wed_Selects", "/loose/Trip", "/s/Wed/Wed_Capture"], {
      sessionInfo: async (p) => sessions[p] ?? null,
      listFolder: async (p) => folders[p] ?? Promise.reject(new Error("없어요")),
    });
    expect(rows).toEqual([
      { key: "/s/Wed", path: "/s/Wed/Wed_Selects", name: "Wed", count: 1, first: "/s/Wed/Wed_Selects/a.jpg" },
      { key: "/loose/Trip", path: "/loose/Trip", name: "Trip", count: 0, first: null },
    ]);
  });
});

describe("new session", () => {
  it.each([
    ["250501_Kim_", "Kim"],
    ["20250501 Wedding-", "Wedding"],
    ["250501_", "내 템플릿"],
    ["Studio", "Studio"],
  ])("template name of %j is %j", (name, want) => {
    expect(templateNameOf(name)).toBe(want);
  });

  it("keeps whole saved templates and replaces one of the same name in place", () => {
    const list = templateList([{ name: "A", folders: { capture: "C" } }, { name: 3 }, "x", { name: "B", folders: DEFAULT_SESSION_FOLDERS }]);
    expect(list.map((t) => t.name)).toEqual(["A", "B"]);
    expect(list[0].folders).toEqual({ ...DEFAULT_SESSION_FOLDERS, capture: "C" });
    const swapped = withTemplate(list, { name: "A", folders: { ...DEFAULT_SESSION_FOLDERS, trash: "T" } });
    expect(swapped.map((t) => [t.name, t.folders.trash])).toEqual([["A", "T"], ["B", "{session}_Trash"]]);
  });

  it("goes where the user last made one, beside the open session, or into the pictures folder", () => {
    const places = [{ name: "Home", path: "/h" }, { name: "Pictures", path: "/h/P" }];
    expect(defaultLocation("/kept", "/s/Wed", places)).toBe("/kept");
    expect(defaultLocation("", "/s/Wed/", places)).toBe("/s");
    expect(defaultLocation("", null, places)).toBe("/h/P");
    expect(defaultLocation("", null, places.slice(0, 1))).toBe("/h");
  });

  function deps(over: Partial<CreateDeps> = {}) {
    const d = {
      newSession: vi.fn(async (parent: string, name: string) => ({ path: `${parent}/${name}`, capture: `${parent}/${name}/${name.replace(/_$/, "")}_Capture` })),
      setClient: vi.fn(async () => undefined),
      openFolder: vi.fn(async () => undefined),
      warn: vi.fn(),
      status: vi.fn(),
      now: () => new Date(2025, 4, 1),
      ...over,
    };
    return d;
  }
  const form = { template: "{date6}_{client}_", location: " /shoots ", client: { name: "Kim", email: "", phone: "" }, folders: { ...DEFAULT_SESSION_FOLDERS } };

  it("makes the session with its role folders, keeps the place and the contact, and opens the capture folder", async () => {
    const d = deps();
    expect(await createSession(form, d)).toBeNull();
    expect(d.newSession).toHaveBeenCalledWith("/shoots", "250501_Kim_", {
      capture: "250501_Kim_Capture",
      selects: "250501_Kim_Selects",
      output: "250501_Kim_Output",
      trash: "250501_Kim_Trash",
    });
    expect(settings.sessionLocation.read()).toBe("/shoots");
    expect(d.setClient).toHaveBeenCalledWith("/shoots/250501_Kim_", form.client);
    expect(d.openFolder).toHaveBeenCalledWith("/shoots/250501_Kim_/250501_Kim_Capture");
  });

  it("shows the core's refusal, remembering nothing, and stores no empty contact", async () => {
    const d = deps({ newSession: vi.fn(async () => Promise.reject(new Error("같은 이름의 세션이 이미 있어요"))) });
    expect(await createSession(form, d)).toBe("같은 이름의 세션이 이미 있어요");
    expect(settings.sessionLocation.read()).toBe("");
    expect(d.openFolder).not.toHaveBeenCalled();
    const plain = deps();
    await createSession({ ...form, client: { name: "", email: " ", phone: "" } }, plain);
    expect(plain.setClient).not.toHaveBeenCalled();
    expect(plain.newSession).toHaveBeenCalledWith("/shoots", "250501_", expect.objectContaining({ capture: "250501_Capture" }));
  });

  it("stores a trimmed contact under the session root and removes an empty one", async () => {
    let doc: unknown = { "/other": { name: "Lee", email: "", phone: "" } };
    const store = { readSettings: vi.fn(async () => doc), writeSettings: vi.fn(async (_n: string, d: unknown) => void (doc = d)) };
    await setSessionClient("/s/Wed", { name: " Kim ", email: "k@x.kr", phone: "" }, store as never);
    expect(doc).toEqual({ "/other": { name: "Lee", email: "", phone: "" }, "/s/Wed": { name: "Kim", email: "k@x.kr", phone: "" } });
    await setSessionClient("/s/Wed", { name: " ", email: "", phone: "" }, store as never);
    expect(doc).toEqual({ "/other": { name: "Lee", email: "", phone: "" } });
    expect(store.writeSettings).toHaveBeenLastCalledWith("sessionClients", doc);
  });
});

describe("session actions", () => {
  function actionDeps(state: Partial<StoreState>, over: Partial<SessionActionDeps> = {}) {
    let s = { status: "", refreshFolder: vi.fn(async () => undefined), ...state } as unknown as StoreState;
    s = { ...s, set: (p: Partial<StoreState>) => void (s = { ...s, ...p }) } as StoreState;
    const store = { getState: () => s, setState: (p: Partial<StoreState>) => void (s = { ...s, ...p }) };
    const d: SessionActionDeps = {
      store,
      setSessionFolder: vi.fn(async () => ({ capture: "Day2", selects: "Sel", output: "Out", trash: "Tr" })),
      listFolder: vi.fn(async (p: string) => listing(p, ["a.CR3", "b.CR3"])),
      trashFiles: vi.fn(async () => Promise.reject(new Error("trash_files is not available in this build"))),
      confirm: vi.fn(async () => true),
      ask: vi.fn(async () => "12"),
      nextNumber: vi.fn(async () => 5),
      dispatch: vi.fn(),
      ...over,
    };
    return { d, st: () => store.getState() };
  }
  const session = { root: "/s/Wed", name: "Wed", kind: "halvane", folders: { capture: "Wed_Capture", selects: "Wed_Selects", output: "Wed_Output", trash: "Wed_Trash" } };

  it("sets the open folder as a role folder, or says why not", async () => {
    const { d, st } = actionDeps({ session, listing: listing("/s/Wed/Day2", []) });
    await setRoleFolder("capture", d);
    expect(d.setSessionFolder).toHaveBeenCalledWith("/s/Wed", "capture", "/s/Wed/Day2");
    expect(st().session?.folders?.capture).toBe("Day2");
    expect(st().status).toBe("Day2 → 촬영 폴더");

    const failing = actionDeps({ session, listing: listing("/elsewhere", []) }, { setSessionFolder: vi.fn(async () => Promise.reject(new Error("세션 안의 폴더만 정할 수 있어요"))) });
    await setRoleFolder("trash", failing.d);
    expect(failing.st().status).toBe("휴지통 폴더로 정하지 못했어요: 세션 안의 폴더만 정할 수 있어요");

    for (const [state, want] of [
      [{ session: null, listing: listing("/x", []) }, "세션 안의 폴더를 먼저 여세요"],
      [{ session: { ...session, kind: "captureone" }, listing: listing("/x", []) }, "Capture One 세션은 Capture One에서 바꿔 주세요"],
    ] as const) {
      const t = actionDeps(state as Partial<StoreState>);
      await setRoleFolder("selects", t.d);
      expect(t.st().status).toBe(want);
      expect(t.d.setSessionFolder).not.toHaveBeenCalled();
    }
  });

  it("empties the session trash only after asking, and reports nothing moved when the build cannot", async () => {
    const { d, st } = actionDeps({ session, listing: listing("/s/Wed/Wed_Capture", []) });
    await emptySessionTrash(d);
    expect(d.listFolder).toHaveBeenCalledWith("/s/Wed/Wed_Trash");
    expect(vi.mocked(d.confirm).mock.calls[0][0]).toContain("세션 휴지통의 2장을");
    expect(d.trashFiles).toHaveBeenCalledWith(["/s/Wed/Wed_Trash/a.CR3", "/s/Wed/Wed_Trash/b.CR3"]);
    expect(st().status).toBe("trash_files is not available in this build");

    const ok = actionDeps({ session, listing: listing("/s/Wed/Wed_Trash", []) }, { trashFiles: vi.fn(async () => ({ ok: true })) });
    await emptySessionTrash(ok.d);
    expect(ok.st().status).toBe("세션 휴지통의 2장을 휴지통으로 옮겼어요");
    expect(ok.st().refreshFolder).toHaveBeenCalled();

    const empty = actionDeps({ session, listing: listing("/s/Wed/Wed_Capture", []) }, { listFolder: vi.fn(async (p: string) => listing(p, [])) });
    await emptySessionTrash(empty.d);
    expect(empty.st().status).toBe("세션 휴지통이 비어 있어요");
    expect(empty.d.confirm).not.toHaveBeenCalled();
  });

  it.each([
    ["12", 12, "다음 촬영 번호: 12"],
    [" 7.9 ", 7, "다음 촬영 번호: 7"],
    ["-3", 1, "다음 촬영 번호: 1"],
  ])("the counter answer %j stores %d", async (answer, stored, text) => {
    const { d, st } = actionDeps({}, { ask: vi.fn(async () => answer), nextNumber: vi.fn(async () => Math.max(stored, 1)) });
    await setCounter(d);
    expect(settings.captureStart.read()).toBe(stored);
    expect(d.dispatch).toHaveBeenCalledWith("halvane-capcounter");
    expect(st().status).toBe(text);
  });

  it("a counter answer that is no number changes nothing; a taken range is skipped and said so", async () => {
    for (const answer of ["abc", "", null]) {
      const { d } = actionDeps({}, { ask: vi.fn(async () => answer) });
      await setCounter(d);
      expect(Number.isFinite(settings.captureStart.read())).toBe(false);
      expect(d.dispatch).not.toHaveBeenCalled();
    }
    const { d, st } = actionDeps({}, { nextNumber: vi.fn(async () => 31) });
    await resetCounter(d);
    expect(settings.captureStart.read()).toBe(1);
    expect(st().status).toBe("다음 촬영 번호: 31 (1번대는 이미 파일이 있어 건너뛰어요)");
  });
});
