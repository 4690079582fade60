import { useCallback, useEffect, useReducer, useRef } from "react";
import { useQueryClient } from "@tanstack/react-query";
import { api } from "../lib/api";
import { ipc, isDesktopShell } from "../lib/ipc";
import { connectErrorText } from "../components/StatusCenter/status";
import { SETUP_STATUS_KEY } from "./useSetupStatus";

export const POLL_INTERVAL_MS = 1500;
export const POLL_TIMEOUT_MS = 120_000;

export type ConnectPhase = "idle" | "connecting" | "success" | "error";

export type ConnectState =
  | { phase: "idle"; error: null }
  | { phase: "connecting"; error: null }
  | { phase: "success"; error: null }
  | { phase: "error"; error: string };

export type ConnectEvent = { type: "begin" } | { type: "cancelled" } | { type: "done" } | { type: "failed"; text: string };

export function connectReducer(_state: ConnectState, event: ConnectEvent): ConnectState {
  switch (event.type) {
    case "begin":
      return { phase: "connecting", error: null };
    case "cancelled":
      return { phase: "idle", error: null };
    case "done":
      return { phase: "success", error: null };
    case "failed":
      return { phase: "error", error: event.text };
  }
}

interface OAuthStart {
  auth_url?: unknown;
  state_token?: unknown;
}

interface OAuthStatus {
  status?: unknown;
  account_email?: unknown;
  error?: unknown;
}

// Raised inside a flow whose view has gone away; it ends the flow without a state change.
class Gone extends Error {}

export interface UseConnectSource {
  phase: ConnectPhase;
  error: string | null;
  connectGoogle: () => void;
  connectFolder: (path?: string) => void;
}

export function useConnectSource(): UseConnectSource {
  const client = useQueryClient();
  const [state, dispatch] = useReducer(connectReducer, { phase: "idle", error: null });
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Every step of a flow goes through here, so a flow stops at its next step once the view is gone.
  const step = useCallback(async <T,>(work: () => Promise<T>): Promise<T> => {
    if (!alive.current) throw new Gone();
    const value = await work();
    if (!alive.current) throw new Gone();
    return value;
  }, []);

  const run = useCallback(
    (flow: () => Promise<"done" | "cancelled">) => {
      dispatch({ type: "begin" });
      flow().then(
        (outcome) => {
          if (!alive.current) return;
          if (outcome === "done") void client.invalidateQueries({ queryKey: SETUP_STATUS_KEY });
          dispatch({ type: outcome });
        },
        (err: unknown) => {
          if (err instanceof Gone || !alive.current) return;
          dispatch({ type: "failed", text: connectErrorText(err) });
        },
      );
    },
    [client],
  );

  const connectGoogle = useCallback(() => {
    run(async () => {
      const started = await step(() => api.post<OAuthStart>("/ipc/wizard/oauth/start", { provider: "google" }));
      const authUrl = typeof started?.auth_url === "string" ? started.auth_url : "";
      const token = typeof started?.state_token === "string" ? started.state_token : "";
      window.open(authUrl, "_blank", "noopener");
      const deadline = Date.now() + POLL_TIMEOUT_MS;
      let reply: OAuthStatus;
      for (;;) {
        reply =
          (await step(() => api.get<OAuthStatus>(`/ipc/wizard/oauth/status?state_token=${encodeURIComponent(token)}`))) ??
          {};
        if (reply.status !== "pending") break;
        if (Date.now() > deadline) throw "Sign-in timed out. Try again?";
        await step(() => new Promise((resolve) => window.setTimeout(resolve, POLL_INTERVAL_MS)));
      }
      if (reply.status !== "success") {
        throw typeof reply.error === "string" && reply.error !== "" ? reply.error : "Sign-in failed.";
      }
      const label = typeof reply.account_email === "string" ? reply.account_email : "";
      await step(() => api.post("/ipc/sources", { provider: "google-gmail", account_label: label }));
      await step(() => api.post("/ipc/sources", { provider: "google-calendar", account_label: label }));
      return "done";
    });
  }, [run, step]);

  const connectFolder = useCallback(
    (path?: string) => {
      run(async () => {
        let folder: string | null = path !== undefined && path !== "" ? path : null;
        if (folder === null && isDesktopShell) {
          const picked = await step(() => ipc("pick_folder"));
          folder = typeof picked?.path === "string" && picked.path !== "" ? picked.path : null;
        }
        if (folder === null) return "cancelled";
        // The folder goes as it was typed or chosen, blanks included.
        await step(() => api.post("/ipc/sources", { provider: "files", account_label: folder }));
        return "done";
      });
    },
    [run, step],
  );

  return { phase: state.phase, error: state.error, connectGoogle, connectFolder };
}
