import { useLayoutEffect, useRef, type FocusEvent } from "react";
import { Announce, percentStep } from "../components/Layout/Announce";
import { focusablesIn, focusIsOnBody } from "../components/Layout/focus";
import { useModelDownload } from "../hooks/useModelDownload";
import { COPY } from "./copy";
import { downloadByteText, downloadPercent } from "./downloadProgress";

const T = COPY.model.download;

export function ModelDownloadPanel() {
  const { status, jobId, start, cancel, startError } = useModelDownload();
  const phase = status?.phase;
  // While the focus is in the panel, a button that goes (Start, Cancel, Retry) hands it to the
  // panel's first control, or to the panel until one is drawn.
  const box = useRef<HTMLDivElement>(null);
  const holds = useRef(false);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || !holds.current || !(document.activeElement === el || focusIsOnBody())) return;
    (focusablesIn(el)[0] ?? el).focus();
  });
  const focusProps = {
    ref: box,
    tabIndex: -1,
    onFocus: () => {
      holds.current = true;
    },
    onBlur: (e: FocusEvent<HTMLDivElement>) => {
      if (e.relatedTarget !== null && !e.currentTarget.contains(e.relatedTarget)) holds.current = false;
    },
  };

  if (jobId === null && phase !== "done") {
    return (
      <div className="panel download-panel" {...focusProps}>
        <div className="row-between">
          <span className="download-label">{T.label}</span>
          <button type="button" className="btn-filled btn-small" onClick={start}>
            {T.start}
          </button>
        </div>
        {startError !== null && (
          <p className="error-line">
            {T.failed} {startError}
          </p>
        )}
      </div>
    );
  }

  const percent = downloadPercent(status);
  const phaseText = phase === "done" ? T.ready : phase === "error" ? T.failed : T.label;
  const fillClass = phase === "error" ? "fill-error" : phase === "done" ? "fill-done" : "fill-running";
  const canCancel = jobId !== null && (phase === "pending" || phase === "running");

  const step = percentStep(percent);
  return (
    <div className="panel download-panel" {...focusProps}>
      <Announce text={step === null ? "" : `${phaseText}: ${step}%`} />
      <div className="row-between">
        <span className="download-label">{phaseText}</span>
        <span className="download-figures">
          <span>{downloadByteText(status)}</span> <span>{percent}%</span>
        </span>
      </div>
      <div
        className="download-track"
        role="progressbar"
        aria-label={T.label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className={`download-fill ${fillClass}`} style={{ width: `${percent}%` }} />
      </div>
      {phase === "error" && typeof status?.error === "string" && status.error !== "" && (
        <p className="error-line" role="alert">
          {T.failed} {status.error}
        </p>
      )}
      {startError !== null && (
        <p className="error-line" role="alert">
          {T.failed} {startError}
        </p>
      )}
      {(canCancel || phase === "error") && (
        <div className="row-buttons">
          {canCancel && (
            <button type="button" className="btn-outline btn-small" onClick={cancel}>
              {T.cancel}
            </button>
          )}
          {phase === "error" && (
            <button type="button" className="btn-outline btn-small" onClick={start}>
              {T.retry}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
