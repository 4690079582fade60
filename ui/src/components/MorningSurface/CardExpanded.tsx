import type { MorningCard } from "./cards";
import { PreviewCommit } from "./PreviewCommit";
import { ReasonCard } from "./ReasonCard";

export function CardExpanded({ card }: { card: MorningCard }) {
  const facts = Array.isArray(card.grounding?.source_fact_ids) ? card.grounding.source_fact_ids : [];
  return (
    <div className="card-expanded">
      <section aria-label="Sources">
        <h2 className="section-heading">Sources</h2>
        <div className="chips">
          {facts.map((id, i) => (
            <span key={`${i}:${id}`} className="chip">
              {String(id)}
            </span>
          ))}
        </div>
      </section>
      <section className="card-expanded-draft" aria-label="Draft">
        <h2 className="section-heading">Draft</h2>
        <PreviewCommit card={card} />
      </section>
      <section className="card-expanded-why" aria-label="Decision">
        <h2 className="section-heading">Why</h2>
        <ReasonCard receipt={card.grounding} />
      </section>
    </div>
  );
}
