import type { BootstrapErrorKind, BootstrapPhase } from "../lib/types";

// The product website's domain is a build setting; the shell's build passes it in.
export const PRODUCT_WEBSITE: string = import.meta.env.VITE_BRELLWYN_PRODUCT_WEBSITE || "brellwyn.app";

export const BOOTSTRAP_COPY = {
  title: "Setting up Brellwyn",
  phases: {
    idle: "Preparing…",
    checking: "Checking existing install…",
    manifest: "Fetching release manifest…",
    downloading_core: "Downloading Brellwyn kernel (~250 MB)…",
    verifying_core: "Verifying integrity…",
    unpacking_core: "Unpacking…",
  } as Partial<Record<BootstrapPhase, string>>,
  errors: {
    network: "Couldn't reach the update server. Check your connection and click Retry.",
    signature: `The installer couldn't verify this update's signature. This install may be compromised — please download a fresh copy from ${PRODUCT_WEBSITE}.`,
    hash: "A downloaded file didn't match its expected fingerprint. Retrying will re-download it.",
    disk: "Can't write to the app data folder. Free up space or fix permissions, then retry.",
    version_mismatch: `Your app and setup data are out of sync. Please reinstall from ${PRODUCT_WEBSITE}.`,
  } satisfies Record<BootstrapErrorKind, string>,
  retry: "Retry",
  openLogs: "Open logs",
} as const;
