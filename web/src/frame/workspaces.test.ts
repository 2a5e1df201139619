import { beforeEach, describe, expect, it } from "vitest";
import { MemoryStorage } from "../store/fakeHost";
import { setKeyValueStore } from "../store/local";
import { settings, useStore } from "../store";
import { allWorkspaces, applyWorkspace, applyWorkspaceNumber, BUILTIN_WORKSPACES, currentLayout, savedWorkspaces, withWorkspace, type Layout } from "./workspaces";

const strip: Layout = { browserPos: "left", toolsSide: "right", hideTools: false, hideBrowser: true, grid: false };

describe("workspaces", () => {
  beforeEach(() => setKeyValueStore(new MemoryStorage()));

  it("read only well-formed saved entries, after the built-in ones", () => {
    settings.workspaces.write([
      { name: "Mine", layout: strip },
      { name: "", layout: strip },
      { name: "Bad side", layout: { ...strip, toolsSide: "top" } },
      { name: "No flags", layout: { browserPos: "left", toolsSide: "left" } },
      "junk",
    ]);
    expect(savedWorkspaces()).toEqual([{ name: "Mine", layout: strip }]);
    expect(allWorkspaces().map((w) => w.name)).toEqual([...BUILTIN_WORKSPACES.map((w) => w.name), "Mine"]);
  });

  it("replace a saved workspace of the same name in place", () => {
    const list = [{ name: "A", layout: strip }, { name: "B", layout: strip }];
    const grid = { ...strip, grid: true };
    expect(withWorkspace(list, { name: "A", layout: grid })).toEqual([{ name: "A", layout: grid }, { name: "B", layout: strip }]);
    expect(withWorkspace(list, { name: "C", layout: grid }).map((w) => w.name)).toEqual(["A", "B", "C"]);
  });

  it("put the window in the workspace's layout, counting built-in ones first", () => {
    settings.workspaces.write([{ name: "Mine", layout: strip }]);
    applyWorkspaceNumber(BUILTIN_WORKSPACES.length + 1);
    expect(currentLayout(useStore.getState())).toEqual(strip);
    applyWorkspace(BUILTIN_WORKSPACES[0]);
    expect(currentLayout(useStore.getState())).toEqual(BUILTIN_WORKSPACES[0].layout);
    // A number past the list changes nothing.
    applyWorkspaceNumber(5);
    expect(currentLayout(useStore.getState())).toEqual(BUILTIN_WORKSPACES[0].layout);
  });
});
