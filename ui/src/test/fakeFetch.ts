// A stand-in for the kernel's browser routes inside unit tests: each route answers from a table,
// and event streams can be fed piece by piece.

export type Route = (body: unknown) => Response | Promise<Response>;

export interface FakeKernel {
  calls: { method: string; path: string; body: unknown; headers: Record<string, string> }[];
  routes: Map<string, Route>;
}

export const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

export const sse = (...blocks: [string, unknown][]) =>
  new Response(blocks.map(([e, d]) => `event: ${e}\ndata: ${JSON.stringify(d)}\n\n`).join(""), {
    status: 200,
    headers: { "Content-Type": "text/event-stream" },
  });

// A stream that the test writes to and ends by hand.
export function openStream() {
  let ctl!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      ctl = c;
    },
  });
  const enc = new TextEncoder();
  return {
    response: new Response(body, { status: 200, headers: { "Content-Type": "text/event-stream" } }),
    send: (event: string, data: unknown) => ctl.enqueue(enc.encode(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`)),
    end: () => ctl.close(),
    fail: () => ctl.error(new TypeError("network error")),
  };
}

export function installFakeKernel(): FakeKernel {
  const k: FakeKernel = { calls: [], routes: new Map() };
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      const body = typeof init.body === "string" ? (JSON.parse(init.body) as unknown) : undefined;
      k.calls.push({ method, path, body, headers: (init.headers ?? {}) as Record<string, string> });
      const route = k.routes.get(`${method} ${path}`);
      if (!route) return json(404, { error: `no route ${method} ${path}` });
      return route(body);
    }),
  );
  return k;
}
