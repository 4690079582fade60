// The kernel's HTTP routes, called from the browser tab that the kernel serves. The only module
// of the page that calls fetch.

let _csrfToken = "";

export function setCsrfToken(token: string): void {
  _csrfToken = token;
}

export function getCsrfToken(): string {
  return _csrfToken;
}

export class ApiError extends Error {
  readonly status: number;
  readonly payload: unknown;

  constructor(status: number, payload: unknown) {
    super(apiErrorMessage(status, payload));
    this.name = "ApiError";
    this.status = status;
    this.payload = payload;
  }
}

function apiErrorMessage(status: number, payload: unknown): string {
  if (typeof payload === "object" && payload !== null && !Array.isArray(payload) && "error" in payload) {
    const text = payload.error;
    if (typeof text === "string") return text;
  }
  return `HTTP ${status}`;
}

async function request(method: string, path: string, body?: unknown): Promise<unknown> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (method !== "GET" && method !== "HEAD" && _csrfToken !== "") headers["X-CSRF-Token"] = _csrfToken;
  const init: RequestInit = { method, headers, credentials: "include" };
  if (body !== undefined) init.body = JSON.stringify(body);
  const res = await fetch(path, init);
  if (res.status < 200 || res.status > 299) {
    const text = await res.text();
    let payload: unknown = text;
    try {
      payload = JSON.parse(text);
    } catch {
      // A body that is not JSON is kept as its text.
    }
    throw new ApiError(res.status, payload);
  }
  const type = res.headers.get("Content-Type") ?? "";
  if (!type.includes("application/json")) return undefined;
  return res.json();
}

export const api = {
  get: <T = unknown>(path: string) => request("GET", path) as Promise<T>,
  post: <T = unknown>(path: string, body?: unknown) => request("POST", path, body) as Promise<T>,
  patch: <T = unknown>(path: string, body?: unknown) => request("PATCH", path, body) as Promise<T>,
  delete: <T = unknown>(path: string) => request("DELETE", path) as Promise<T>,
};

export type UndoResult =
  | { status: "undone"; action_id: number; undo_id: number; inverse_tool: string }
  | { status: "nothing" };

export async function undoLast(): Promise<UndoResult> {
  try {
    return await api.post<UndoResult>("/ipc/undo/last");
  } catch (err) {
    if (err instanceof ApiError && err.status === 404) return { status: "nothing" };
    throw err;
  }
}

// A POST whose reply the caller reads itself (the kernel's event streams): the page token and the
// cookies go with it, and the reply comes back whatever its status.
export function postDirect(path: string, body?: unknown): Promise<Response> {
  const init: RequestInit = {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-CSRF-Token": _csrfToken },
    credentials: "include",
  };
  if (body !== undefined) init.body = JSON.stringify(body);
  return fetch(path, init);
}
