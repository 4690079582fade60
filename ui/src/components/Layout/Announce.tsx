// A polite announcement that is not drawn. The caller passes the text already rounded to the
// steps worth telling (a phase, every tenth of a download), so a figure that changes twice a
// second is read out only at those steps.
export function Announce({ text }: { text: string }) {
  return (
    <p className="visually-hidden" role="status">
      {text}
    </p>
  );
}

export function percentStep(percent: number | null | undefined): number | null {
  return typeof percent === "number" && Number.isFinite(percent) ? Math.floor(percent / 10) * 10 : null;
}
