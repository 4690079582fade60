import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { ipc } from "../lib/ipc";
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

// The shell answers its default record, whose `updated_at` is empty, until the kernel's own
// record is stored, which happens about a second after setup is ready.
export const WIZARD_RECHECK_MS = 250;
export const WIZARD_RECHECK_LIMIT_MS = 4000;

export function isKernelRecord(record: WizardState): boolean {
  return typeof record.updated_at === "string" && record.updated_at !== "";
}

function fetchRecord(): Promise<WizardState> {
  return ipc("get_wizard_state").then(
    (r) => (typeof r === "object" && r !== null ? r : DEFAULT_WIZARD_STATE),
    () => DEFAULT_WIZARD_STATE,
  );
}

export const WIZARD_RECORD_KEY = ["wizard_state"] as const;

// The wizard record that decides the desktop surface. It is asked for once at mount; once setup
// is ready and the answer is still the shell's default, it is asked for again until the kernel's
// record arrives or the limit passes. Until then no record is returned, so the wizard does not
// flash up before a completed record replaces it.
export function useWizardRecord(setupReady: boolean): WizardState | null {
  // The limit runs from the moment setup is ready; the default record counts once it has passed.
  const [limitPassed, setLimitPassed] = useState(false);
  useEffect(() => {
    if (!setupReady) return;
    const timer = window.setTimeout(() => setLimitPassed(true), WIZARD_RECHECK_LIMIT_MS);
    return () => window.clearTimeout(timer);
  }, [setupReady]);

  const settledFor = (record: WizardState | undefined): boolean =>
    record !== undefined && setupReady && (isKernelRecord(record) || limitPassed);

  const query = useQuery({
    queryKey: WIZARD_RECORD_KEY,
    queryFn: fetchRecord,
    staleTime: Infinity,
    retry: false,
    refetchInterval: (q) => (setupReady && q.state.data !== undefined && !settledFor(q.state.data) ? WIZARD_RECHECK_MS : false),
  });
  // Once setup is ready, a default record is asked for again at once, then on the timer.
  const { refetch } = query;
  const askNow = setupReady && query.data !== undefined && !isKernelRecord(query.data);
  useEffect(() => {
    if (askNow) void refetch();
  }, [askNow, refetch]);
  return settledFor(query.data) ? query.data! : null;
}
