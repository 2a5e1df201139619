// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { testRoot } from "../../core/testRoot";

// Every host call answers "nothing": the panels under test draw from the store alone.
vi.mock("../../core/api", () => ({ api: new Proxy({}, { get: () => async () => [] }) }));

import { setLang, startTranslator, tr } from "../../i18n";
import { useStore } from "../../store";
import { AlbumsSection, FolderSection } from "./LibraryPanel";

const dom = testRoot();
let stop: () => void = () => {};
afterEach(() => {
  stop();
  setLang("ko");
});

const dir = (path: string) => ({ name: path.split("/").pop()!, path, size: 0, mtime: 0, ext: "", isDir: true });

describe("names the photographer gave", () => {
  it("show as typed in every language, even when they spell a table key", async () => {
    // "photos" and "images" are English rows of the Korean table (a count's unit).
    useStore.setState({
      listing: { path: "/home/u/photos", parent: "/home/u", dirs: [dir("/home/u/photos/photos"), dir("/home/u/photos/images")], images: [] },
      catalog: null,
      albums: [{ id: "a1", name: "photos", paths: [] }],
    });
    await dom.render(
      <>
        <FolderSection />
        <AlbumsSection />
      </>,
    );
    stop = startTranslator();
    for (const lang of ["ko", "zh", "ja", "en"] as const) {
      await act(async () => setLang(lang));
      const names = [...dom.host.querySelectorAll(".lib-name")].map((e) => e.textContent);
      expect([lang, names.filter((n) => n === "photos").length]).toEqual([lang, 2]);
      expect([lang, names.includes("images")]).toEqual([lang, true]);
      const crumbs = [...dom.host.querySelectorAll(".crumb")].map((e) => e.textContent);
      expect([lang, crumbs.at(-1)]).toEqual([lang, "photos"]);
    }
    // The program's own words beside them are still translated.
    expect(dom.host.textContent).toContain("Whole Folder");
  });

  it("are kept as given where a message quotes them", () => {
    const cases: [string, string, string, string][] = [
      ['"photos" 앨범에 3장을 넣었어요', 'Added 3 photos to album "photos"', "已将 3 张加入相册“photos”", "アルバム「photos」に3枚を追加しました"],
      ['"Capture" 폴더를 열었어요', 'Opened the folder "Capture"', "已打开文件夹“Capture”", "フォルダー「Capture」を開きました"],
      ['"images" 폴더를 열었어요', 'Opened the folder "images"', "已打开文件夹“images”", "フォルダー「images」を開きました"],
    ];
    for (const [ko, en, zh, ja] of cases) expect([tr(ko, "en"), tr(ko, "zh"), tr(ko, "ja")]).toEqual([en, zh, ja]);
    // An unquoted value may be the program's own text and is still looked up.
    expect(tr("폴더 열기: 취소", "en")).toBe("Open folder: Cancel");
  });
});
