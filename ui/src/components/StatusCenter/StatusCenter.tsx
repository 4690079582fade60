import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { useBrowserHandoff } from "../../hooks/useOpenChatInBrowser";
import { useRetrySource } from "../../hooks/useRetrySource";
import { useSetupStatus } from "../../hooks/useSetupStatus";
import { isDesktopShell } from "../../lib/ipc";
import { focusablesIn, useFocusKeeper } from "../Layout/focus";
import { ConnectPanel } from "./ConnectPanel";
import { chatModelText, chipLabel, hasWork, providerLabel, searchModelText, sourcesOf, statusText } from "./status";

// The shell forwards neither the source retry nor the provider list nor the source registration,
// so in the desktop window both lead to the browser tab, whose status centre does them.
const IN_BROWSER_TAB = !isDesktopShell;

// The room the surface leaves under itself follows the pill as it is drawn (its text size, the
// minimum font, the zoom), not a fixed guess.
function usePillRoom(pill: RefObject<HTMLButtonElement | null>, shown: boolean) {
  useLayoutEffect(() => {
    const el = pill.current;
    if (!shown || !el) return;
    const root = document.documentElement;
    const apply = () => root.style.setProperty("--pill-room", `calc(${el.offsetHeight}px + 1.5rem)`);
    apply();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(apply) : null;
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      root.style.removeProperty("--pill-room");
    };
  }, [pill, shown]);
}

export function StatusCenter() {
  const { data: status } = useSetupStatus();
  const retry = useRetrySource();
  const [open, setOpen] = useState(false);
  const [connectOpen, setConnectOpen] = useState(false);
  const { handoff, open: openBrowserTab } = useBrowserHandoff();
  const opening = handoff.state === "opening";
  const pill = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const shown = status !== undefined && hasWork(status);
  usePillRoom(pill, shown);

  // Opening puts the focus on the panel's first control (or the panel itself), so Tab goes on
  // inside it rather than to the page behind.
  useEffect(() => {
    if (!open) return;
    const box = panel.current;
    if (!box) return;
    (focusablesIn(box)[0] ?? box).focus();
  }, [open]);
  useFocusKeeper(panel, open && shown);

  if (!shown) return null;
  const chip = chipLabel(status);
  const embeddingError = status.embedding_model?.error;

  const close = () => {
    setOpen(false);
    pill.current?.focus();
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Escape" || !open) return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };

  // The pill comes first in the document and the panel after it, so Tab goes from the pill into
  // the panel; the style sheet draws the panel above the pill.
  return (
    <div className="status-center" onKeyDown={onKeyDown}>
      <button
        ref={pill}
        type="button"
        className={`status-pill status-pill-${chip.tone}`}
        aria-label={`Setup status: ${chip.text}`}
        aria-expanded={open}
        aria-controls={open ? "status-panel" : undefined}
        onClick={() => (open ? close() : setOpen(true))}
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
      {open && (
        <div ref={panel} id="status-panel" className="status-panel" role="region" aria-label="Setup status" tabIndex={-1}>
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
                {source.status === "error" && !IN_BROWSER_TAB && (
                  <button type="button" className="btn-outline btn-tiny no-wrap" disabled={opening} onClick={openBrowserTab}>
                    Retry in browser
                  </button>
                )}
                {source.status === "error" && IN_BROWSER_TAB && (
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
          {!IN_BROWSER_TAB && (
            <>
              <hr className="status-rule" />
              <button type="button" className="btn-plain status-connect" disabled={opening} onClick={openBrowserTab}>
                Connect a source in your browser
              </button>
              <p className="small muted status-note">Sources are connected and retried in the Brellwyn tab of your browser.</p>
              {/* Always drawn, so that what comes into it is announced. */}
              <div role="status">
                {handoff.state === "opened" && (
                  <p className="small muted status-note">Opened in your browser: finish there under its setup status.</p>
                )}
                {handoff.state === "failed" && <p className="small ink status-note">Couldn’t open the browser: {handoff.error}</p>}
              </div>
            </>
          )}
          {IN_BROWSER_TAB && (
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
    </div>
  );
}
