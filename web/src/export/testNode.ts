// Node's process and file calls for the export tests, which check written files with the
// system's own tools (exiftool, qpdf, pdfinfo). The page's sources carry no Node typings.

interface NodeCalls {
  execFileSync(file: string, args: string[], opts?: object): Uint8Array | string;
  writeFileSync(path: string, data: string | Uint8Array): void;
  mkdtempSync(prefix: string): string;
  rmSync(path: string, opts: object): void;
  tmpdir(): string;
}

const load = (name: string) => import(/* @vite-ignore */ name);

export async function nodeCalls(): Promise<NodeCalls> {
  const [cp, fs, os] = await Promise.all([load("node:child_process"), load("node:fs"), load("node:os")]);
  return { execFileSync: cp.execFileSync, writeFileSync: fs.writeFileSync, mkdtempSync: fs.mkdtempSync, rmSync: fs.rmSync, tmpdir: os.tmpdir };
}

/** Whether a program runs here (for tests that skip without it). */
export function hasTool(n: NodeCalls, tool: string, versionArg = "-ver"): boolean {
  try {
    n.execFileSync(tool, [versionArg], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

/** Runs `body` with a fresh temporary folder that is removed afterwards. */
export function withTempDir<T>(n: NodeCalls, body: (dir: string) => T): T {
  const dir = n.mkdtempSync(`${n.tmpdir()}/hv-export-`);
  try {
    return body(dir);
  } finally {
    n.rmSync(dir, { recursive: true, force: true });
  }
}
