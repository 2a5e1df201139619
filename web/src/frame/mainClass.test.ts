import { describe, expect, it } from "vitest";
import { mainClass } from "./Roots";

describe("the main area's classes", () => {
  it.each([
    ["left", "bottom", false, "main"],
    ["right", "bottom", false, "main tools-right"],
    ["left", "right", false, "main browser-right"],
    ["right", "left", false, "main tools-right browser-left"],
    ["left", "right", true, "main"],
  ])("tools %s, browser %s, grid %s: %s", (tools, browser, grid, want) => {
    expect(mainClass(tools, browser, grid)).toBe(want);
  });
});
