// Placeholder until the morning surface is built.
export function CardList() {
  return <div className="placeholder" data-placeholder="CardList" />;
}
