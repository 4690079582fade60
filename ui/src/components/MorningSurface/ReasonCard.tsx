import type { GroundingReceipt } from "./cards";

function confidenceText(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? value.toFixed(2) : "";
}

export function ReasonCard({ receipt }: { receipt: GroundingReceipt | undefined }) {
  const facts = Array.isArray(receipt?.source_fact_ids) ? receipt.source_fact_ids : [];
  return (
    <div className="reason">
      <div>
        <span className="reason-label">model</span>
        {receipt?.model_version ?? ""}
      </div>
      <div>
        <span className="reason-label">confidence</span>
        {confidenceText(receipt?.confidence)}
      </div>
      <div>
        <span className="reason-label">as of</span>
        <span className="reason-time">{receipt?.as_of ?? ""}</span>
      </div>
      <div>
        <span className="reason-label">citations</span>
        {facts.map((id, i) => (
          <span key={`${i}:${id}`} className="citation" tabIndex={0}>
            {String(id)}
          </span>
        ))}
      </div>
    </div>
  );
}
