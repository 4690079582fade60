import { useRef } from "react";
import { Announce, percentStep } from "../components/Layout/Announce";
import { useFocusKeeper } from "../components/Layout/focus";
import type { BootstrapState } from "../lib/types";
import { BOOTSTRAP_COPY } from "./copy";
import { bootstrapByteLine, bootstrapPercent, canRetry } from "./progress";
import { useBootstrapActions } from "./useBootstrapState";

export function BootstrapWindow({ state }: { state: BootstrapState }) {
  const actions = useBootstrapActions();
  const isError = state.phase === "error";
  const percent = bootstrapPercent(state);
  const byteLine = bootstrapByteLine(state);
  const error = isError && typeof state.error === "object" ? state.error : null;
  const main = useRef<HTMLElement>(null);
  // Retry takes its button away: the focus stays in the window.
  useFocusKeeper(main);
  const phaseLabel = BOOTSTRAP_COPY.phases[state.phase] ?? "";
  const step = percentStep(percent);

  return (
    <main ref={main} className="bootstrap-window">
      <div className="bootstrap-column">
        <h1 className="bootstrap-title">{BOOTSTRAP_COPY.title}</h1>
        {!isError && (
          <>
            <p className="bootstrap-label" role="status">
              {phaseLabel}
            </p>
            <Announce text={step === null ? "" : `${step}%`} />
            <div
              className="bootstrap-track"
              role="progressbar"
              aria-label={BOOTSTRAP_COPY.title}
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent ?? undefined}
            >
              <div className="bootstrap-fill" style={{ width: `${percent ?? 30}%` }} />
            </div>
            {byteLine !== null && <p className="bootstrap-bytes">{byteLine}</p>}
          </>
        )}
        {error && (
          <>
            <p className="bootstrap-error" role="alert">
              {BOOTSTRAP_COPY.errors[error.kind] ?? ""}
            </p>
            <p className="bootstrap-message">{typeof error.message === "string" ? error.message : ""}</p>
            <div className="bootstrap-buttons">
              {canRetry(error.kind) && (
                <button type="button" className="bootstrap-retry" onClick={actions.retry}>
                  {BOOTSTRAP_COPY.retry}
                </button>
              )}
              <button type="button" className="bootstrap-logs" onClick={actions.openLogs}>
                {BOOTSTRAP_COPY.openLogs}
              </button>
            </div>
          </>
        )}
      </div>
    </main>
  );
}
