import { useEffect } from "react";
import { ipc } from "../lib/ipc";
import type { ModelChoice, ModelProvider, ModelState } from "../lib/types";
import { COPY } from "../wizard/copy";
import { useLatest } from "./useLatest";

// The kernel's model record (the choice and the providers with a saved key) and its writes. The
// settings panel reads the record together with the rest of its page (settings/models.ts); the
// wizard reads it once here.

export const fetchModelState = () => ipc("model_state");

// A choice is sent and not awaited: the step shows the pick at once, and a refusal is not shown.
export const selectModel = (choice: ModelChoice) => void ipc("model_select", { choice }).catch(() => undefined);

// The key goes to the shell's secret store only; the kernel hears just the provider.
export async function storeByoKey(provider: ModelProvider, key: string): Promise<void> {
  await ipc("store_oauth_token", { service: `${COPY.model.key.servicePrefix}${provider}`, token: key });
  await ipc("model_byo_key_set", { provider });
}

export const clearByoKey = (provider: string) => ipc("model_byo_key_clear", { provider });

// Read once per mount by hand rather than through the query cache: the step merges the record
// into what the user has picked meanwhile, and it is drawn without a query client. A record that
// is not an object, a failed read and an answer after unmount are all dropped.
export function useModelStateOnMount(onState: (state: ModelState) => void): void {
  const latest = useLatest(onState);
  useEffect(() => {
    let alive = true;
    fetchModelState().then(
      (state) => {
        if (alive && typeof state === "object" && state !== null) latest.current(state);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [latest]);
}

export interface ModelWrites {
  select: (choice: ModelChoice) => void;
  storeKey: (provider: ModelProvider, key: string) => Promise<void>;
  clearKey: (provider: string) => Promise<unknown>;
}

const WRITES: ModelWrites = { select: selectModel, storeKey: storeByoKey, clearKey: clearByoKey };

export function useModelWrites(): ModelWrites {
  return WRITES;
}
