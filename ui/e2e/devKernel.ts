import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readdirSync, statSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const UI_DIR = fileURLToPath(new URL("..", import.meta.url));

// The dev-kernel that BRELLWYN_DEV_KERNEL names (ctest sets it), else the newest one built in this
// checkout's build trees, so `npm run bench` also runs beside an optimised tree.
function findDevKernel(): string {
  const named = process.env.BRELLWYN_DEV_KERNEL;
  if (named) return named;
  const trees = join(UI_DIR, "..", "build");
  const built = (existsSync(trees) ? readdirSync(trees) : [])
    .map((tree) => join(trees, tree, "tools", "dev-kernel", "brellwyn-sidecar"))
    .filter((path) => existsSync(path))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return built[0] ?? join(trees, "debug", "tools", "dev-kernel", "brellwyn-sidecar");
}

export const DEV_KERNEL = findDevKernel();

export interface RunningKernel {
  origin: string;
  token: string;
  stderr: string[];
  stop(): Promise<void>;
}

// Starts the dev-kernel as a real process serving the given web build, and waits for its READY line.
// Without `seedDemo` it starts with no morning cards.
export async function startDevKernel(
  distDir: string,
  env: Record<string, string> = {},
  { seedDemo = true } = {},
): Promise<RunningKernel> {
  const dbDir = await mkdtemp(join(tmpdir(), "brellwyn-devk-"));
  const child: ChildProcess = spawn(
    DEV_KERNEL,
    ["--db-path", join(dbDir, "brellwyn.db"), ...(seedDemo ? ["--seed-demo"] : []), "--ui-dir", distDir],
    { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] },
  );
  const stderr: string[] = [];
  child.stderr?.setEncoding("utf8").on("data", (d: string) => stderr.push(d));
  const ready = await new Promise<string>((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no READY line from ${DEV_KERNEL}`)), 15000);
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`dev-kernel exited with ${code}: ${stderr.join("")}`)));
    child.stdout?.setEncoding("utf8").on("data", (d: string) => {
      out += d;
      const line = out.split("\n").find((l) => l.startsWith("BRELLWYN_SIDECAR_READY"));
      if (line) {
        clearTimeout(timer);
        resolve(line);
      }
    });
  });
  const port = /port=(\d+)/.exec(ready)?.[1];
  const token = /token=(\S+)/.exec(ready)?.[1] ?? "";
  return {
    origin: `http://127.0.0.1:${port}`,
    token,
    stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const gone = new Promise((r) => child.once("exit", r));
        child.kill("SIGKILL");
        await gone;
      }
      await rm(dbDir, { recursive: true, force: true });
    },
  };
}
