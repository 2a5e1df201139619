import { beforeEach, describe, expect, it, vi } from "vitest";
import { nextCaptureNumber } from "../capture/captureNames";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { settings } from "../store/settings";
import {
  DEFAULT_SESSION_FOLDERS,
  DEFAULT_SESSION_NAME,
  captureBaseName,
  expandFolder,
  expandName,
  expandSessionFolder,
  expandSessionName,
  newSessionFolders,
  renameNewCaptures,
  safeName,
  sessionNameOf,
  sessionRole,
  tetherPattern,
  type RenameDeps,
} from "./naming";

// Local-time constructors keep the date tokens independent of the machine's zone.
const may1 = new Date(2025, 4, 1, 9, 8, 7);
const secs = (d: Date) => d.getTime() / 1000;

describe("safeName", () => {
  it.each([
    ["...", "_"],
    [".env", "_env"],
    ["  .env", "_env"],
    ['a/b\\c:d*e?f"g<h>i|j', "a_b_c_d_e_f_g_h_i_j"],
    ["tab\there\u0001", "tab_here_"],
    ["   ", "image"],
    ["", "image"],
    ["x".repeat(250), "x".repeat(200)],
  ])("%j -> %j", (input, want) => {
    expect(safeName(input)).toBe(want);
  });
});

describe("expandName", () => {
  it.each<[string, Parameters<typeof expandName>[1], string]>([
    ["{session}_{seq:5}", { index: 2, start: 1, session: "Wed" }, "Wed_00003"],
    ["{seq}", { index: 0 }, "001"],
    ["{seq4}-{seq6}", { index: 4, start: 10 }, "0014-000014"],
    ["{seq:2}", { index: 0, start: 12345 }, "12345"],
    ["{date}", { path: "/a/b.CR3" }, "nodate"],
    ["{date6}_{date4}_{time}_{year}{month}{day}", {}, "000000_0000_000000_00000000"],
    ["{date}_{date6}_{date4}_{time}", { timestamp: secs(may1) }, "20250501_250501_0501_090807"],
    ["{name}", { path: "/a/IMG_0001.CR3#v2" }, "IMG_0001"],
    ["", { path: "/a/IMG_0001.tar.gz" }, "IMG_0001.tar"],
    ["{camera}_{rating}_{label}", { camera: "Canon EOS  R5" }, "Canon-EOS-R5_0_none"],
    ["{camera}_{rating}_{label}", { rating: 4, label: "red" }, "camera_4_red"],
    ["{recipe}-{variant}-{session}", {}, "--"],
    ["{recipe}/{other}_{date:3}", { recipe: "Web" }, "Web_{other}_{date_3}"],
  ])("%j with %j", (template, ctx, want) => {
    expect(expandName(template, ctx)).toBe(want);
  });

  it("caps a huge {seq} width at the name's own cut instead of throwing", () => {
    expect(expandName("{seq:999999999}", { index: 0 })).toBe("0".repeat(199) + "1");
  });

  it("folders: each part expanded and made safe, empty parts dropped", () => {
    expect(expandFolder(" {year} / /{month}_{session} /", { timestamp: secs(may1), session: "a:b" })).toBe("2025/05_a_b");
    expect(expandFolder("  ", {})).toBe("");
    // A part cannot climb out of the folder it names.
    expect(expandFolder("../{session}", { session: ".." })).toBe("_/_");
  });
});

describe("session names and folders", () => {
  it.each([
    ["Capture", { role: "Capture", prefix: "" }],
    ["Shoot Capture", { role: "Capture", prefix: "Shoot " }],
    ["Day1_Selects", { role: "Selects", prefix: "Day1_" }],
    ["a-b-Trash", { role: "Trash", prefix: "a-b-" }],
    ["capture", null],
    ["MyCapture", null],
    ["Output2", null],
  ])("sessionRole(%j)", (name, want) => {
    expect(sessionRole(name)).toEqual(want);
  });

  it.each([
    [DEFAULT_SESSION_NAME, "Kim", "250501_Kim_"],
    [DEFAULT_SESSION_NAME, "  ", "250501_"],
    ["{client}_{date}", "", "20250501"],
    ["{date}-{client}-x", "", "20250501-x"],
    ["{date} {client}", "", "20250501"],
    ["{year}/{month}:{client}", "Lee {date}", "2025_05_Lee date"],
    ["{client}", "Park", "Park"],
  ])("expandSessionName(%j, %j)", (template, client, want) => {
    expect(expandSessionName(template, client, may1)).toBe(want);
  });

  it("role folders of a new session follow the name, trimmed of its trailing separator", () => {
    expect(newSessionFolders("250501_Kim_", { ...DEFAULT_SESSION_FOLDERS }, may1)).toEqual({
      capture: "250501_Kim_Capture",
      selects: "250501_Kim_Selects",
      output: "250501_Kim_Output",
      trash: "250501_Kim_Trash",
    });
    expect(newSessionFolders("250501_", { ...DEFAULT_SESSION_FOLDERS, output: "", trash: "_" }, may1)).toEqual({
      capture: "250501_Capture",
      selects: "250501_Selects",
      output: "Output",
      trash: "Trash",
    });
    expect(expandSessionFolder("{date}/{session}", "S", "Capture", may1)).toBe("20250501_S");
    expect(expandSessionFolder("-{session}-", "", "Selects", may1)).toBe("Selects");
  });
});

describe("capture names", () => {
  beforeEach(() => setKeyValueStore(new MemoryStorage()));

  it.each([
    ["/p/Wed/Wed_Capture", null, "Wed"],
    ["/p/Wed/Wed_Capture/day2", null, "Wed"],
    ["/p/Capture", null, "p"],
    ["/Capture", null, "Capture"],
    ["/p/loose", null, "loose"],
    ["", null, "Capture"],
    ["/p/Wed/Wed_Capture", { name: "Real" }, "Real"],
  ])("the session name of %j (session %j)", (folder, session, want) => {
    expect(sessionNameOf(folder, session)).toBe(want);
  });

  it.each([
    ["{session}_{seq}", "Wed 100%", "Wed 100__%04n"],
    ["{seq6}-{seq4}-{seq:8}-{name}", "S", "%06n-%04n-%04n-%f"],
    ["{date}_{date6}_{date4}_{time}", "S", "%Y%m%d_%y%m%d_%m%d_%H%M%S"],
    ["50%_{session}/{other}", "a:b", "50%%_a_b__other_"],
  ])("the camera tool's pattern of %j", (template, session, want) => {
    expect(tetherPattern(template, session)).toBe(want);
  });

  it("base names pad every {seq} form to four digits but {seq6} and keep names safe", () => {
    expect(captureBaseName("{session}_{seq:8}_{seq6}_{name}", 7, "DSC_1", "Wed/1", may1)).toBe("Wed_1_0007_000007_DSC_1");
    expect(captureBaseName("{date6}-{time}", 1, "x", "S", may1)).toBe("250501-090807");
  });

  it("next number 13 after Wed_0012, raised by a chosen start", () => {
    const names = ["Wed_0007.CR3", "Wed_0012.CR3", "Thu_0099.CR3", "Wed_0100.CR3.json"];
    expect(nextCaptureNumber("{session}_{seq4}", "Wed", names)).toBe(13);
    expect(nextCaptureNumber("{session}_{seq4}", "Wed", names, 40)).toBe(40);
    expect(nextCaptureNumber("{name}", "Wed", names)).toBe(1);
  });

  function fakeFolder(files: string[], failAfter = Infinity): RenameDeps & { files: Set<string>; calls: [string, string][][] } {
    const files_ = new Set(files);
    const calls: [string, string][][] = [];
    return {
      files: files_,
      calls,
      now: () => may1,
      listFolder: async () => ({ images: [...files_].map((path) => ({ path, name: path.split("/").pop()! })) }),
      renameFiles: async (items) => {
        calls.push(items);
        const out: string[] = [];
        for (const [from, base] of items) {
          if (out.length >= failAfter) throw new Error("disk full");
          // As the rename command does: a base name, the folder and the extension kept.
          if (base.includes("/")) throw new Error(`bad name: ${base}`);
          const to = from.replace(/[^/]*?(\.[^./]+)?$/, (_w, ext: string | undefined) => base + (ext ?? ""));
          files_.delete(from);
          files_.add(to);
          out.push(to);
        }
        return out;
      },
    };
  }

  it("renames arrivals from the next free number, one number per shot, and clears the chosen start", async () => {
    settings.captureName.write("{session}_{seq}");
    settings.captureStart.write(3);
    const D = "/s/Wed/Wed_Capture";
    const arrivals = [`${D}/DSC1.NEF`, `${D}/DSC1.JPG`, `${D}/DSC2.NEF`];
    const host = fakeFolder([`${D}/Wed_0001.NEF`, ...arrivals]);
    const out = await renameNewCaptures(arrivals, host);
    expect(out).toEqual([`${D}/Wed_0003.NEF`, `${D}/Wed_0003.JPG`, `${D}/Wed_0004.NEF`]);
    expect(Number.isFinite(settings.captureStart.read())).toBe(false);
  });

  it("keeps the names the folder really has when the renaming stops part-way", async () => {
    settings.captureName.write("{session}_{seq4}");
    const D = "/s/Thu/Thu_Capture";
    const arrivals = [`${D}/A.NEF`, `${D}/B.NEF`, `${D}/C.NEF`];
    const host = fakeFolder([`${D}/Thu_0001.NEF`, ...arrivals], 1);
    const out = await renameNewCaptures(arrivals, host);
    expect(out).toEqual([`${D}/Thu_0002.NEF`, `${D}/B.NEF`, `${D}/C.NEF`]);
    expect([...host.files].sort()).toEqual([...out, `${D}/Thu_0001.NEF`].sort());
  });

  it("leaves files alone under the {name} template", async () => {
    settings.captureName.write("{name}");
    const host = fakeFolder(["/x/A.NEF"]);
    const spy = vi.spyOn(host, "renameFiles");
    expect(await renameNewCaptures(["/x/A.NEF"], host)).toEqual(["/x/A.NEF"]);
    expect(spy).not.toHaveBeenCalled();
  });
});
