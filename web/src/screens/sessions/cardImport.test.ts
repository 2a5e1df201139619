import { describe, expect, it, vi } from "vitest";
import { candidatesOf, copyInBatches, destinationKeys, foundOf, sizeText, volumesOf } from "./cardImport";

const entry = (name: string, size: number) => ({ name, path: `/dest/${name}`, size, mtime: 0, ext: "CR3", isDir: false });

describe("card import", () => {
  it("offers what the destination lacks by name and size, unless told to offer everything", () => {
    const found = foundOf({ files: [
      { path: "/card/IMG_0001.CR3", name: "IMG_0001.CR3", size: 100 },
      { path: "/card/IMG_0002.CR3", name: "IMG_0002.CR3", size: 200 },
      { path: "/card/IMG_0003.CR3", name: "IMG_0003.CR3", size: 300 },
      { name: "no path" },
    ] });
    const have = destinationKeys({ images: [entry("IMG_0001.CR3", 100), entry("IMG_0002.CR3", 999)] });
    expect(candidatesOf(found, have, true).map((f) => f.name)).toEqual(["IMG_0002.CR3", "IMG_0003.CR3"]);
    expect(candidatesOf(found, have, false)).toHaveLength(3);
  });

  it("copies in calls of four in order, with the backup only when one is set", async () => {
    const files = Array.from({ length: 11 }, (_, i) => `/card/${i}.jpg`);
    const importCopy = vi.fn(async () => ({ copied: [], skipped: 0 }));
    const progress = vi.fn();
    await copyInBatches(files, "/dest", true, null, { importCopy, progress });
    expect(importCopy.mock.calls.map((c) => (c as unknown[])[0])).toEqual([files.slice(0, 4), files.slice(4, 8), files.slice(8)]);
    expect(importCopy.mock.calls.every((c) => (c as unknown[]).length === 3)).toBe(true);
    expect(progress.mock.calls).toEqual([[4, 11], [8, 11], [11, 11]]);
    importCopy.mockClear();
    await copyInBatches(files.slice(0, 2), "/dest", false, "/backup", { importCopy, progress });
    expect(importCopy).toHaveBeenCalledWith(files.slice(0, 2), "/dest", false, "/backup");
  });

  it("stops at a failed call, leaving the later files alone", async () => {
    const files = Array.from({ length: 9 }, (_, i) => `/card/${i}.jpg`);
    const importCopy = vi.fn().mockResolvedValueOnce({}).mockRejectedValueOnce(new Error("디스크가 가득 찼어요"));
    const progress = vi.fn();
    await expect(copyInBatches(files, "/dest", false, null, { importCopy, progress })).rejects.toThrow("디스크가 가득 찼어요");
    expect(importCopy).toHaveBeenCalledTimes(2);
    expect(progress.mock.calls).toEqual([[4, 9]]);
  });

  it("reads volumes, and sizes the selection in MB or GB", () => {
    expect(volumesOf({ volumes: [{ name: "EOS_DIGITAL", path: "/media/u/EOS", card: true }, { path: "/mnt/x" }, { name: "bad" }] })).toEqual([
      { name: "EOS_DIGITAL", path: "/media/u/EOS", card: true },
      { name: "/mnt/x", path: "/mnt/x", card: false },
    ]);
    expect(volumesOf(null)).toEqual([]);
    expect([sizeText(0), sizeText(1_499_999), sizeText(1e9), sizeText(2_345_000_000)]).toEqual(["0 MB", "1 MB", "1000 MB", "2.3 GB"]);
  });
});
