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
// Only the focused row's buttons are in the tab order: Tab goes from the row to its buttons and
// then out of the list, and j and k move between rows.
function RowButton({ className, label, tabbable, onPress, children }: { className: string; label: string; tabbable: boolean; onPress: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      tabIndex={tabbable ? 0 : -1}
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
  const summary = typeof card.summary === "string" || typeof card.summary === "number" ? String(card.summary) : "";
  // Ten rows must not read as ten "Approve": each button names its card.
  const named = (action: string) => (summary ? `${action}: ${summary}` : action);
  return (
    <div
      role="row"
      aria-selected={isFocused}
      tabIndex={isFocused ? 0 : -1}
      data-card-id={card.id}
      className={isFocused ? "card-row card-row-focused" : "card-row"}
      onClick={() => onToggleExpand(card)}
    >
      <span className="card-row-icon" role="gridcell">
        <TypeIcon type={card.detail?.type} />
      </span>
      <span className={undone ? "card-row-summary card-row-undone" : "card-row-summary"} role="gridcell" aria-expanded={isExpanded}>
        {card.summary ?? ""}
      </span>
      <span className="card-row-end" role="gridcell">
        <ActionBadge actionClass={card.action_class} />
        <span className="card-row-age">{relativeTime(card.created_at)}</span>
        <RowButton className="icon-approve" label={named("Approve")} tabbable={isFocused} onPress={() => onApprove(card)}>
          <CheckIcon />
        </RowButton>
        <RowButton className="icon-undo" label={named("Undo")} tabbable={isFocused} onPress={() => onUndo(card)}>
          <UndoIcon />
        </RowButton>
      </span>
    </div>
  );
});
