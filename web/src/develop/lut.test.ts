import { describe, expect, it, vi } from "vitest";
import { MAX_CUBE_SIZE, createLutLoader, parseCube } from "./lut";

function identityCube(n: number, header = ""): string {
  const lines = [header, `LUT_3D_SIZE ${n}`];
  for (let b = 0; b < n; b++)
    for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) lines.push(`${r / (n - 1)} ${g / (n - 1)} ${b / (n - 1)}`);
  return lines.join("\n") + "\n";
}

describe("parseCube", () => {
  it("reads title, domain and the table with red fastest", () => {
    const lut = parseCube('# made here\r\nTITLE "Warm Fade"\r\nDOMAIN_MIN 0 0 0\r\nDOMAIN_MAX 1 1 1\r\n' + identityCube(2));
    expect(lut.title).toBe("Warm Fade");
    expect(lut.size).toBe(2);
    expect(lut.domainMax).toEqual([1, 1, 1]);
    expect([...lut.data.slice(0, 6)]).toEqual([0, 0, 0, 1, 0, 0]);
    expect([...lut.data.slice(-3)]).toEqual([1, 1, 1]);
    expect(parseCube(identityCube(3)).title).toBeNull();
  });

  it.each([
    ["no size", "0 0 0\n1 1 1\n", /LUT_3D_SIZE is missing/],
    ["too few entries", "LUT_3D_SIZE 2\n0 0 0\n", /1 entries, LUT_3D_SIZE 2 needs 8/],
    ["too many entries", identityCube(2) + "0 0 0\n", /9 entries/],
    ["size over the cap", `LUT_3D_SIZE ${MAX_CUBE_SIZE + 1}\n`, /out of range/],
    ["huge size, tiny file", "LUT_3D_SIZE 100000\n0 0 0\n", /out of range/],
    ["fractional size", "LUT_3D_SIZE 2.5\n", /bad LUT_3D_SIZE/],
    ["a bad number", identityCube(2).replace("1 1 1", "1 x 1"), /bad LUT entry on line \d+/],
    ["two numbers", identityCube(2).replace("1 1 1", "1 1"), /bad LUT entry/],
    ["1D table", "LUT_1D_SIZE 4\n", /1D LUTs are not supported/],
    ["empty domain", "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 0 1\n" + identityCube(2), /DOMAIN_MAX/],
  ])("rejects %s", (_n, text, err) => {
    expect(() => parseCube(text)).toThrow(err);
  });
});

describe("createLutLoader", () => {
  it("reads a path once even when asked twice at once, and retries after a failure", async () => {
    let fail = true;
    const read = vi.fn(async (path: string) => {
      if (path === "/bad.cube" && fail) throw new Error("LUT file is too large");
      return identityCube(2);
    });
    const load = createLutLoader(read);
    const [a, b] = await Promise.all([load("/a.cube"), load("/a.cube")]);
    expect(a).toBe(b);
    expect(read).toHaveBeenCalledTimes(1);
    await expect(load("/bad.cube")).rejects.toThrow("LUT file is too large");
    fail = false;
    await expect(load("/bad.cube")).resolves.toMatchObject({ size: 2 });
  });
});

describe("peek", () => {
  it("gives a table only once its read has finished, and forgets failed reads", async () => {
    let fail = true;
    const load = createLutLoader(async () => {
      if (fail) throw new Error("gone");
      return "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    });
    await expect(load("a.cube")).rejects.toThrow("gone");
    expect(load.peek("a.cube")).toBeNull();
    fail = false;
    const p = load("a.cube");
    expect(load.peek("a.cube")).toBeNull();
    await p;
    expect(load.peek("a.cube")?.size).toBe(2);
  });
});
