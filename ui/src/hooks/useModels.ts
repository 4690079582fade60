import { useEffect } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { loadModels, type ModelsData } from "../settings/models";
import { MODEL_KEY, MODEL_STATE_KEY, READ_ONCE_PER_MOUNT, useClearByoKey } from "./useModelState";

// One entry for the whole page, under the model record's key, so that saving or removing a key
// anywhere reads the page again. Its reads stay one load, because a failed catalog, quality list
// or record must keep the whole page as it was rather than draw half of a new one.
export const MODELS_PAGE_KEY = [...MODEL_KEY, "page"] as const;

const EMPTY: ModelsData = { catalog: [], quality: [], modelState: { choice: null, byo_providers: [] }, setupStatus: null, routes: [] };

export interface ModelsPage {
  data: ModelsData;
  loaded: boolean;
  clearKey: (provider: string) => void;
}

// The settings models page: read at each mount and after each write to the record. A failed load
// keeps what is shown and says so on the console; the answer of a load that a newer one replaced,
// or that comes after the panel went away, is dropped by the cache. The page is forgotten when the
// panel goes, so it opens empty until its reads are answered, as it always has.
export function useModels(): ModelsPage {
  const client = useQueryClient();
  const page = useQuery({
    queryKey: MODELS_PAGE_KEY,
    queryFn: async ({ signal }) => {
      const next = await loadModels();
      // The record this load read is the one the wizard sees too, unless a newer load replaced it.
      if (!signal.aborted) client.setQueryData(MODEL_STATE_KEY, next.modelState);
      return next;
    },
    ...READ_ONCE_PER_MOUNT,
    gcTime: 0,
  });

  const { error, errorUpdatedAt } = page;
  useEffect(() => {
    if (error !== null) console.error("models panel load failed", error);
  }, [error, errorUpdatedAt]);

  const { mutate: clearKey } = useClearByoKey();
  return { data: page.data ?? EMPTY, loaded: page.data !== undefined, clearKey };
}
