import { useState } from "react";
import { useRetrySource } from "../../hooks/useRetrySource";
import { useSetupStatus } from "../../hooks/useSetupStatus";
import { isDesktopShell } from "../../lib/ipc";
import { ConnectPanel } from "./ConnectPanel";
import { chatModelText, chipLabel, hasWork, providerLabel, searchModelText, sourcesOf, statusText } from "./status";

// In the desktop window the setup status arrives through the shell's forwarding command, but the
// shell forwards neither the source retry nor the provider list nor the source registration, so
// the window shows the status without Retry and without the connect panel.
const CAN_CHANGE_SOURCES = !isDesktopShell;

export function StatusCenter() {
  const { data: status } = useSetupStatus();
  const retry = useRetrySource();
  const [open, setOpen] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);

  if (status === undefined || !hasWork(status)) return null;
  const chip = chipLabel(status);
  const embeddingError = status.embedding_model?.error;

  return (
    <div className="status-center">
      {open && (
        <div className="status-panel" role="region" aria-label="Setup status">
          <p className="status-title">Setup status</p>
          <div className="status-row" title={typeof embeddingError === "string" ? embeddingError : undefined}>
            <span>On-device search model</span>
            <span className={status.embedding_model?.phase === "error" && status.embedding_model.installed !== true ? "ink" : "muted"}>
              {searchModelText(status)}
            </span>
          </div>
          <div className="status-row">
            <span>Chat model</span>
            <span className="muted">{chatModelText(status)}</span>
          </div>
          {sourcesOf(status).map((source, index) => (
            <div className="status-row" key={`${String(source.id)}-${index}`}>
              <div className="status-source">
                <span className="one-line">{providerLabel(source.provider)}</span>
                <span className="one-line small muted">{String(source.account_label ?? "")}</span>
              </div>
              <div className="status-state">
                <span className={source.status === "error" ? "ink" : "muted"}>{statusText(source)}</span>
                {source.status === "error" && CAN_CHANGE_SOURCES && (
                  <button
                    type="button"
                    className="btn-outline btn-tiny"
                    disabled={retry.isPending && retry.variables === source.id}
                    onClick={() => retry.mutate(String(source.id))}
                  >
                    Retry
                  </button>
                )}
              </div>
            </div>
          ))}
          {CAN_CHANGE_SOURCES && (
            <>
              <hr className="status-rule" />
              <button
                type="button"
                className="btn-plain status-connect"
                aria-expanded={connectOpen}
                onClick={() => setConnectOpen((v) => !v)}
              >
                Connect a source
              </button>
              {connectOpen && <ConnectPanel />}
            </>
          )}
        </div>
      )}
      <button
        type="button"
        className={`status-pill status-pill-${chip.tone}`}
        aria-label={`Setup status: ${chip.text}`}
        aria-expanded={open}
        onClick={() => setOpen((v) => !v)}
      >
        {chip.tone === "active" && (
          <span className="status-dots" aria-hidden="true">
            <span />
            <span />
            <span />
          </span>
        )}
        {chip.text}
      </button>
    </div>
  );
}
