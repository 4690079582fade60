import { useState } from "react";
import { useConnectSource } from "../../hooks/useConnectSource";
import { useProviders } from "../../hooks/useProviders";
import { isDesktopShell } from "../../lib/ipc";

export interface ProviderEntry {
  id: string;
  display_name: string;
  available: boolean;
}

const GOOGLE = new Set(["google-gmail", "google-calendar"]);
const KNOWN = new Set(["google-gmail", "google-calendar", "files"]);

export function offers(providers: unknown): { google: boolean; folders: boolean; comingSoon: ProviderEntry[] } {
  const list = Array.isArray(providers)
    ? providers.filter((p): p is ProviderEntry => typeof p === "object" && p !== null)
    : [];
  return {
    google: list.some((p) => GOOGLE.has(p.id) && p.available === true),
    folders: list.some((p) => p.id === "files" && p.available === true),
    comingSoon: list.filter((p) => !KNOWN.has(p.id) && p.available !== true),
  };
}

function folderPlaceholder(): string {
  return typeof navigator !== "undefined" && navigator.userAgent.includes("Win") ? "C:\\Users\\you\\Documents" : "/path/to/folder";
}

export function ConnectPanel() {
  const providers = useProviders();
  const { phase, error, connectGoogle, connectFolder } = useConnectSource();
  const [path, setPath] = useState("");

  const list = providers.data?.providers;
  if (!Array.isArray(list)) return null;
  const { google, folders, comingSoon } = offers(list);
  const busy = phase === "connecting";

  return (
    <div className="connect-panel">
      <p className="connect-title">Connect a source</p>
      {google && (
        <button type="button" className="btn-outline btn-small" disabled={busy} onClick={connectGoogle}>
          Connect Google (Gmail + Calendar)
        </button>
      )}
      {folders &&
        (isDesktopShell ? (
          <button type="button" className="btn-outline btn-small" disabled={busy} onClick={() => connectFolder()}>
            Connect a folder
          </button>
        ) : (
          <div className="connect-folder">
            <input
              type="text"
              aria-label="Folder path"
              placeholder={folderPlaceholder()}
              value={path}
              onChange={(e) => setPath(e.target.value)}
            />
            <button
              type="button"
              className="btn-outline btn-small"
              disabled={busy || path.trim() === ""}
              onClick={() => connectFolder(path)}
            >
              Add
            </button>
          </div>
        ))}
      {comingSoon.map((p) => (
        <div className="connect-soon" key={String(p.id)}>
          <span>{String(p.display_name ?? p.id)}</span>
          <span>Coming soon</span>
        </div>
      ))}
      {busy && <p className="small muted">Connecting…</p>}
      {phase === "error" && <p className="small ink">{error}</p>}
    </div>
  );
}
