import { useCallback, useEffect, useState } from "react";
import { loadModels, type ModelsData } from "../settings/models";
import { clearByoKey } from "./useModelState";

const EMPTY: ModelsData = { catalog: [], quality: [], modelState: { choice: null, byo_providers: [] }, setupStatus: null, routes: [] };

export interface ModelsPage {
  data: ModelsData;
  loaded: boolean;
  reload: () => void;
  clearKey: (provider: string) => void;
}

// The settings models page: its reads together, loaded on mount and again on each reload. Kept by
// hand rather than in the query cache, whose retry and refetch-on-mount would change how often a
// failing read is asked. A failed load keeps what is shown and says so on the console; an answer
// for a load that a newer one replaced, or that comes after the panel went away, is dropped.
export function useModels(): ModelsPage {
  const [data, setData] = useState<ModelsData>(EMPTY);
  const [loaded, setLoaded] = useState(false);
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  useEffect(() => {
    let alive = true;
    loadModels().then(
      (next) => {
        if (!alive) return;
        setData(next);
        setLoaded(true);
      },
      (err: unknown) => {
        if (alive) console.error("models panel load failed", err);
      },
    );
    return () => {
      alive = false;
    };
  }, [reloads]);

  // The page is read again whether the kernel took the removal or not.
  const clearKey = useCallback(
    (provider: string) => {
      clearByoKey(provider).then(reload, reload);
    },
    [reload],
  );

  return { data, loaded, reload, clearKey };
}
