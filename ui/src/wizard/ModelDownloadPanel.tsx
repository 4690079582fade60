import { useModelDownload } from "../hooks/useModelDownload";
import { COPY } from "./copy";
import { downloadByteText, downloadPercent } from "./downloadProgress";

const T = COPY.model.download;

export function ModelDownloadPanel() {
  const { status, jobId, start, cancel, startError } = useModelDownload();
  const phase = status?.phase;

  if (jobId === null && phase !== "done") {
    return (
      <div className="panel download-panel">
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

  return (
    <div className="panel download-panel">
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
        <p className="error-line">
          {T.failed} {status.error}
        </p>
      )}
      {startError !== null && (
        <p className="error-line">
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
