import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCardDecisions, useCards } from "../../hooks/useCards";
import { useKeyboard } from "../../hooks/useKeyboard";
import { approvePreview } from "../../hooks/usePreviewCommit";
import { CardExpanded } from "./CardExpanded";
import { CardRow } from "./CardRow";
import { OpenPreviews, OpenPreviewsContext } from "./openPreviews";
import { type MorningCard, ROW_HEIGHT, sortCards } from "./cards";
import "./morning.css";

// Rows drawn beyond the visible ones, above and below.
export const OVERSCAN = 5;


function isCard(value: unknown): value is MorningCard {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function CardList() {
  const { cards, focusIndex, focus, next, prev } = useCards();
  const { approve, undo } = useCardDecisions();
  const sorted = useMemo(() => sortCards(cards.filter(isCard)), [cards]);
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const [previews] = useState(() => new OpenPreviews());
  // A preview lives as long as its card's expansion, wherever the list is scrolled.
  useEffect(() => previews.keepOnly(expandedId), [previews, expandedId]);

  // TanStack Virtual hands back fresh functions on every render, so the compiler leaves this
  // component to plain React; that is what it has always been.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: sorted.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    getItemKey: (i) => {
      const id = sorted[i]?.id;
      return typeof id === "string" ? `id:${id}` : `#${i}`;
    },
  });

  const toggleExpand = useCallback(
    (card: MorningCard) => {
      focus(sorted.indexOf(card));
      setExpandedId((id) => (id === card.id ? null : card.id));
    },
    [focus, sorted],
  );

  const focused = sorted[focusIndex];
  useKeyboard({
    j: next,
    k: prev,
    " ": () => focused && setExpandedId((id) => (id === focused.id ? null : focused.id)),
    "Meta+Enter": () => {
      if (!focused) return;
      // An edit in the card's preview goes first, as the preview's own Approve sends it.
      if (previews.get(focused.id)?.state === "editing") approvePreview(previews, focused);
      else approve(focused);
    },
    "Meta+z": () => focused && undo(focused),
    e: () => focused && setExpandedId(focused.id),
    Escape: () => setExpandedId(null),
  });

  // A grid of rows, under which assistive technology reports the focused row as selected.
  return (
    <OpenPreviewsContext.Provider value={previews}>
      <div ref={scroller} className="card-list" role="grid" aria-label="Cards">
        <div className="card-list-inner" role="none" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => {
            const card = sorted[item.index]!;
            const expanded = expandedId !== null && card.id === expandedId;
            return (
              <div
                key={item.key}
                data-index={item.index}
                ref={virtualizer.measureElement}
                className="card-list-item"
                role="none"
                style={{ transform: `translateY(${item.start}px)` }}
              >
                <CardRow
                  card={card}
                  isFocused={item.index === focusIndex}
                  isExpanded={expanded}
                  onApprove={approve}
                  onUndo={undo}
                  onToggleExpand={toggleExpand}
                />
                {expanded && (
                  <div role="row">
                    <div role="gridcell">
                      <CardExpanded key={card.id} card={card} />
                    </div>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      </div>
    </OpenPreviewsContext.Provider>
  );
}
