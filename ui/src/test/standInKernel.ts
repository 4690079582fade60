// A stand-in for the kernel's HTTP routes in the browser tab: `fetch` answers from handlers keyed
// by "METHOD /path" (the query is kept in `path` of the request record). A handler's value is sent
// as JSON with 200; a thrown `KernelReply` is sent as it is.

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
    };
    this.requests.push(req);
    const handler = this.handlers.get(`${method} ${url.pathname}`);
    // A reply whose body is at hand, so that it arrives within microtasks also under fake timers
    // (a real Response streams its body through the event loop).
    const json = (status: number, body: unknown) => {
      const text = JSON.stringify(body);
      return {
        status,
        headers: new Headers({ "Content-Type": "application/json" }),
        text: () => Promise.resolve(text),
        json: () => Promise.resolve(JSON.parse(text)),
      } as unknown as Response;
    };
    if (!handler) return json(404, { error: `no route ${method} ${url.pathname}` });
    try {
      return json(200, await handler(req));
    } catch (err) {
      if (err instanceof KernelReply) return json(err.status, err.body);
      throw err;
    }
  };
}

export function installKernel(): StandInKernel {
  const kernel = new StandInKernel();
  vi.stubGlobal("fetch", kernel.fetch);
  return kernel;
}
