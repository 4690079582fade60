import { useEffect } from "react";
import { queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ipc } from "../lib/ipc";
import { kernelRead } from "../lib/kernelRead";
import type { ModelChoice, ModelProvider, ModelState } from "../lib/types";
import { COPY } from "../wizard/copy";
import { useLatest } from "./useLatest";

// The kernel's model record (the choice and the providers with a saved key) and its writes. Every
// query that shows the record sits under MODEL_KEY, so one invalidation after a key is saved or
// removed reaches the record and the settings page built on it alike.
export const MODEL_KEY = ["model"] as const;
export const MODEL_STATE_KEY = [...MODEL_KEY, "state"] as const;

export const fetchModelState = (): Promise<ModelState> => kernelRead("model_state", "/ipc/wizard/model/state");

export const isModelState = (v: unknown): v is ModelState => typeof v === "object" && v !== null && !Array.isArray(v);

// Asked once each time a view that shows it mounts, and otherwise only after a write: a failed
// read is not asked again by itself, neither on a retry nor on focus or reconnect.
export const READ_ONCE_PER_MOUNT = {
  retry: false,
  refetchOnMount: "always",
  refetchOnWindowFocus: false,
  refetchOnReconnect: false,
} as const;

export const modelStateQuery = queryOptions({ queryKey: MODEL_STATE_KEY, queryFn: fetchModelState, ...READ_ONCE_PER_MOUNT });

export function useModelState() {
  return useQuery(modelStateQuery);
}

// Hands each record the view's query lands to `onState`, for a view that merges the record into
// what the user has done meanwhile. A reply that is not an object is passed over.
export function useModelStateRecords(onState: (state: ModelState) => void): void {
  const { data } = useModelState();
  const latest = useLatest(onState);
  useEffect(() => {
    if (isModelState(data)) latest.current(data);
  }, [data, latest]);
}

// The key goes to the shell's secret store only; the kernel hears just the provider.
export async function storeByoKey(provider: ModelProvider, key: string): Promise<void> {
  await ipc("store_oauth_token", { service: `${COPY.model.key.servicePrefix}${provider}`, token: key });
  await ipc("model_byo_key_set", { provider });
}

// A choice is sent and not awaited: the step shows the pick at once, and a refusal is not shown.
// A taken choice is written into the cached record instead of asking for the record again.
export function useSelectModel() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (choice: ModelChoice) => ipc("model_select", { choice }),
    onSuccess: (_reply, choice) => {
      client.setQueryData<ModelState>(MODEL_STATE_KEY, (old) => (isModelState(old) ? { ...old, choice } : old));
    },
  });
}

// The record and what is built on it are asked for again once the kernel has the key. The
// invalidation is not awaited, so the form is done as soon as the key is saved.
export function useStoreByoKey() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ provider, key }: { provider: ModelProvider; key: string }) => storeByoKey(provider, key),
    onSuccess: () => void client.invalidateQueries({ queryKey: MODEL_KEY }),
  });
}

// Read again whether the kernel took the removal or not.
export function useClearByoKey() {
  const client = useQueryClient();
  return useMutation({
    mutationFn: (provider: string) => ipc("model_byo_key_clear", { provider }),
    onSettled: () => void client.invalidateQueries({ queryKey: MODEL_KEY }),
  });
}
