import { useEffect } from "react";
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ipc, isDesktopShell, subscribeShellEvent } from "../lib/ipc";
import type { WizardState } from "../lib/types";

export const DEFAULT_WIZARD_STATE: WizardState = {
  completed: false,
  completed_at: null,
  current_step: "welcome",
  updated_at: "",
  demo_mode: false,
  files_root: null,
  demo_deck: null,
};

// The shell's event that carries the wizard record once the kernel's is stored.
export const WIZARD_STATE_EVENT = "wizard-state";

function fetchRecord(): Promise<WizardState> {
  return ipc("get_wizard_state").then(
    (r) => (typeof r === "object" && r !== null ? r : DEFAULT_WIZARD_STATE),
    () => DEFAULT_WIZARD_STATE,
  );
}

export const WIZARD_RECORD_KEY = ["wizard_state"] as const;

// The wizard record that decides the desktop surface. The shell answers at once, with its default
// record until the kernel's is stored; the record it then announces replaces it. The event may have
// gone out before the subscription stood, so the record is asked for once more after it.
export function useWizardRecord(): WizardState | null {
  const client = useQueryClient();
  const query = useQuery({ queryKey: WIZARD_RECORD_KEY, queryFn: fetchRecord, staleTime: Infinity, retry: false });
  useEffect(() => {
    if (!isDesktopShell) return;
    let alive = true;
    let stop: (() => void) | null = null;
    subscribeShellEvent(WIZARD_STATE_EVENT, (payload) => {
      if (!alive) return;
      if (typeof payload === "object" && payload !== null) {
        // An answer still on its way was asked before the record was stored; once it is
        // cancelled (and the cache put back as it was) the announced record goes in.
        const record = payload as WizardState;
        void client.cancelQueries({ queryKey: WIZARD_RECORD_KEY }).then(() => {
          if (alive) client.setQueryData(WIZARD_RECORD_KEY, record);
        });
      } else {
        void client.refetchQueries({ queryKey: WIZARD_RECORD_KEY });
      }
    }).then(
      (unsubscribe) => {
        if (!alive) return unsubscribe();
        stop = unsubscribe;
        // An answer still on its way was asked before the subscription stood, when an
        // announcement could go out unheard: it is dropped and the record asked for anew (a
        // refetch alone would wait for that answer instead).
        void client
          .cancelQueries({ queryKey: WIZARD_RECORD_KEY })
          .then(() => (alive ? client.refetchQueries({ queryKey: WIZARD_RECORD_KEY }) : undefined));
      },
      () => undefined,
    );
    return () => {
      alive = false;
      stop?.();
    };
  }, [client]);
  return query.data ?? null;
}
