import "./morning.css";
import { memo } from "react";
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
      role="listitem"
      aria-selected={isFocused}
      aria-expanded={isExpanded}
      data-card-id={card.id}
      className={isFocused ? "card-row card-row-focused" : "card-row"}
      onClick={() => onToggleExpand(card)}
    >
      <span className="card-row-icon">
        <TypeIcon type={card.detail?.type} />
      </span>
      <span className={undone ? "card-row-summary card-row-undone" : "card-row-summary"}>{card.summary ?? ""}</span>
      <span className="card-row-end">
        <ActionBadge actionClass={card.action_class} />
        <span className="card-row-age">{relativeTime(card.created_at)}</span>
        <button
          type="button"
          className="icon-button icon-approve"
          aria-label="Approve"
          onClick={(e) => {
            e.stopPropagation();
            onApprove(card);
          }}
        >
          <CheckIcon />
        </button>
        <button
          type="button"
          className="icon-button icon-undo"
          aria-label="Undo"
          onClick={(e) => {
            e.stopPropagation();
            onUndo(card);
          }}
        >
          <UndoIcon />
        </button>
      </span>
    </div>
  );
});
