import { api, ApiError, setCsrfToken, undoLast } from ".";

type Sent = { url: string; init: RequestInit };

function serve(response: () => Response): Sent[] {
  const sent: Sent[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit) => {
      sent.push({ url, init });
      return Promise.resolve(response());
    }),
  );
  return sent;
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json; charset=utf-8" } });

describe("api", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    setCsrfToken("");
  });

  it("sends JSON, cookies and the page token on writes only", async () => {
    setCsrfToken("tok");
    const sent = serve(() => json(200, { ok: true }));
    await expect(api.post("/ipc/x", { a: 1 })).resolves.toEqual({ ok: true });
    await api.get("/ipc/y");
    const [post, get] = sent;
    expect(post?.init).toMatchObject({ method: "POST", credentials: "include", body: '{"a":1}' });
    expect(post?.init.headers).toEqual({ "Content-Type": "application/json", "X-CSRF-Token": "tok" });
    expect(get?.init.headers).toEqual({ "Content-Type": "application/json" });
    expect(get?.init.body).toBeUndefined();
  });

  it("sends no token header while the token is empty", async () => {
    const sent = serve(() => json(200, {}));
    await api.delete("/ipc/z");
    expect(sent[0]?.init.headers).toEqual({ "Content-Type": "application/json" });
  });

  it.each([
    ["a 404 with an error member", () => json(404, { error: "no such thing" }), 404, "no such thing", { error: "no such thing" }],
    ["a 500 with plain text", () => new Response("boom", { status: 500 }), 500, "HTTP 500", "boom"],
    ["a 400 with JSON lacking error", () => json(400, { detail: 1 }), 400, "HTTP 400", { detail: 1 }],
    ["a 422 whose error is an object", () => json(422, { error: { code: 7 } }), 422, "HTTP 422", { error: { code: 7 } }],
    ["a 409 whose error is null", () => json(409, { error: null }), 409, "HTTP 409", { error: null }],
  ])("rejects %s", async (_label, response, status, message, payload) => {
    serve(response);
    const err = await api.get("/ipc/a").catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ status, message, payload });
  });

  it("resolves a 2xx reply that is not JSON with no value", async () => {
    serve(() => new Response("<html></html>", { status: 200, headers: { "Content-Type": "text/html" } }));
    await expect(api.get("/ipc/a")).resolves.toBeUndefined();
  });

  it("passes a transport failure on as it comes", async () => {
    const failure = new TypeError("Failed to fetch");
    vi.stubGlobal("fetch", vi.fn(() => Promise.reject(failure)));
    await expect(api.get("/ipc/a")).rejects.toBe(failure);
  });

  it("undoLast treats 404 as nothing to undo and passes other failures on", async () => {
    const sent = serve(() => json(404, { error: "nothing" }));
    await expect(undoLast()).resolves.toEqual({ status: "nothing" });
    expect(sent[0]).toMatchObject({ url: "/ipc/undo/last", init: { method: "POST" } });
    serve(() => json(500, { error: "x" }));
    await expect(undoLast()).rejects.toMatchObject({ status: 500 });
  });
});
