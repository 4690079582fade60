// A stand-in for the kernel's HTTP routes in the browser tab: `fetch` answers from handlers keyed
// by "METHOD /path" (the query is kept apart, in `query` of the request record). A handler's value
// is sent as JSON with 200; a `Response` that it returns (a stream, a status of its own) and a
// thrown `KernelReply` are sent as they are.

export class KernelReply {
  constructor(
    readonly status: number,
    readonly body: unknown,
  ) {}
}

export interface KernelRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  body: unknown;
  headers: Record<string, string>;
}

type Handler = (req: KernelRequest) => unknown;

export class StandInKernel {
  handlers = new Map<string, Handler>();
  requests: KernelRequest[] = [];

  on(route: string, handler: Handler): this {
    this.handlers.set(route, handler);
    return this;
  }

  sent(route: string): KernelRequest[] {
    const [method, path] = route.split(" ");
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  readonly fetch = async (input: string, init: RequestInit = {}): Promise<Response> => {
    const url = new URL(input, "http://127.0.0.1/");
    const method = init.method ?? "GET";
    const req: KernelRequest = {
      method,
      path: url.pathname,
      query: url.searchParams,
      body: typeof init.body === "string" ? JSON.parse(init.body) : undefined,
      headers: (init.headers ?? {}) as Record<string, string>,
    };
    this.requests.push(req);
    const handler = this.handlers.get(`${method} ${url.pathname}`);
    // A reply whose body is at hand, so that it arrives within microtasks also under fake timers
    // (a real Response streams its body through the event loop).
    const settled = (status: number, body: unknown) => {
      const text = JSON.stringify(body);
      return {
        status,
        headers: new Headers({ "Content-Type": "application/json" }),
        text: () => Promise.resolve(text),
        json: () => Promise.resolve(JSON.parse(text)),
      } as unknown as Response;
    };
    if (!handler) return settled(404, { error: `no route ${method} ${url.pathname}` });
    try {
      const value = await handler(req);
      return value instanceof Response ? value : settled(200, value);
    } catch (err) {
      if (err instanceof KernelReply) return settled(err.status, err.body);
      throw err;
    }
  };
}

export function installKernel(): StandInKernel {
  const kernel = new StandInKernel();
  vi.stubGlobal("fetch", kernel.fetch);
  return kernel;
}

// Replies that a handler builds itself.
export const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

const block = (event: string, data: unknown) => `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;

export const sse = (...blocks: [string, unknown][]) =>
  new Response(blocks.map(([e, d]) => block(e, d)).join(""), {
    status: 200,
    headers: { "Content-Type": "text/event-stream" },
  });

// An event stream that the test writes to and ends by hand.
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
    send: (event: string, data: unknown) => ctl.enqueue(enc.encode(block(event, data))),
    end: () => ctl.close(),
    fail: () => ctl.error(new TypeError("network error")),
  };
}
