import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";

export const CONTENT_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export interface StaticServer {
  origin: string;
  requests: string[];
  close(): Promise<void>;
}

// Serves the built page as the shell's asset origin does: the files under dist, index.html for
// any other path, and the shell's content policy on every reply.
export async function serveDist(root: string): Promise<StaticServer> {
  const requests: string[] = [];
  const reply = async (req: IncomingMessage, res: ServerResponse) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    requests.push(path);
    const file = normalize(join(root, path));
    let body: Buffer;
    let type = TYPES[extname(file)] ?? "application/octet-stream";
    try {
      if (!file.startsWith(root + sep) || path === "/") throw new Error("index");
      body = await readFile(file);
    } catch {
      body = await readFile(join(root, "index.html"));
      type = TYPES[".html"]!;
    }
    res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": CONTENT_POLICY, "Cache-Control": "no-store" });
    res.end(body);
  };
  const server: Server = createServer((req, res) => {
    reply(req, res).catch(() => {
      res.writeHead(500);
      res.end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (typeof address !== "object" || address === null) throw new Error("no server address");
  return {
    origin: `http://127.0.0.1:${address.port}`,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
