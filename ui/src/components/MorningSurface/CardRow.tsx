import "./morning.css";
import { memo, type ReactNode } from "react";
import { relativeTime } from "../../lib/time";
import type { MorningCard } from "./cards";
import { ActionBadge } from "./ActionBadge";
import { CalendarIcon, CheckIcon, DocumentIcon, EnvelopeIcon, MagnifierIcon, UndoIcon } from "./icons";

function TypeIcon({ type }: { type: unknown }) {
  switch (type) {
    case "email_draft":
    case "archive_batch":
      return <EnvelopeIcon />;
    case "calendar_event":
      return <CalendarIcon />;
    case "file_diff":
      return <DocumentIcon />;
    default:
      return <MagnifierIcon />;
  }
}

// An icon button of the row: it acts on the card and leaves the row as open or closed as it was.
function RowButton({ className, label, onPress, children }: { className: string; label: string; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`icon-button ${className}`}
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        onPress();
      }}
    >
      {children}
    </button>
  );
}

export interface CardRowProps {
  card: MorningCard;
  isFocused: boolean;
  isExpanded: boolean;
  onApprove: (card: MorningCard) => void;
  onUndo: (card: MorningCard) => void;
  onToggleExpand: (card: MorningCard) => void;
}

export const CardRow = memo(function CardRow({ card, isFocused, isExpanded, onApprove, onUndo, onToggleExpand }: CardRowProps) {
  const undone = card.status === "undone";
  return (
    <div
      role="row"
      aria-selected={isFocused}
      aria-expanded={isExpanded}
      data-card-id={card.id}
      className={isFocused ? "card-row card-row-focused" : "card-row"}
      onClick={() => onToggleExpand(card)}
    >
      <span className="card-row-icon" role="gridcell">
        <TypeIcon type={card.detail?.type} />
      </span>
      <span className={undone ? "card-row-summary card-row-undone" : "card-row-summary"} role="gridcell">{card.summary ?? ""}</span>
      <span className="card-row-end" role="gridcell">
        <ActionBadge actionClass={card.action_class} />
        <span className="card-row-age">{relativeTime(card.created_at)}</span>
        <RowButton className="icon-approve" label="Approve" onPress={() => onApprove(card)}>
          <CheckIcon />
        </RowButton>
        <RowButton className="icon-undo" label="Undo" onPress={() => onUndo(card)}>
          <UndoIcon />
        </RowButton>
      </span>
    </div>
  );
});
