import { describe, expect, it, vi } from "vitest";

// A Japanese table that lacks the row for one English text.
vi.mock("./tables/ja", async (importOriginal) => {
  const { ja } = await importOriginal<typeof import("./tables/ja")>();
  const { ["Skin Retouch"]: _dropped, ...rest } = ja;
  return { ja: rest };
});

const { lookup, tr } = await import("./lookup");

describe("missing Japanese row", () => {
  it("shows the English text rather than the Korean", () => {
    expect(lookup("피부 보정", "ja")).toBeNull();
    expect(tr("피부 보정", "ja")).toBe("Skin Retouch");
    expect(tr("피부 보정", "zh")).toBe("皮肤修饰");
  });
});
