import { useEffect, useState } from "react";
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

// The wizard record that decides the desktop surface. It is asked for once at mount; once setup
// is ready and the answer is still the shell's default, it is asked for again until the kernel's
// record arrives or the limit passes. Until then no record is returned, so the wizard does not
// flash up before a completed record replaces it.
export function useWizardRecord(setupReady: boolean): WizardState | null {
  const [fetched, setFetched] = useState<WizardState | null>(null);
  const [settled, setSettled] = useState<WizardState | null>(null);

  useEffect(() => {
    let alive = true;
    void fetchRecord().then((r) => {
      if (!alive) return;
      setFetched(r);
    });
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (!setupReady || fetched === null || settled !== null) return;
    if (isKernelRecord(fetched)) {
      setSettled(fetched);
      return;
    }
    let alive = true;
    let timer: number | null = null;
    const deadline = Date.now() + WIZARD_RECHECK_LIMIT_MS;
    const ask = () => {
      timer = null;
      void fetchRecord().then((r) => {
        if (!alive) return;
        if (isKernelRecord(r) || Date.now() >= deadline) {
          setSettled(r);
          return;
        }
        timer = window.setTimeout(ask, WIZARD_RECHECK_MS);
      });
    };
    ask();
    return () => {
      alive = false;
      if (timer !== null) window.clearTimeout(timer);
    };
  }, [setupReady, fetched, settled]);

  return settled;
}
