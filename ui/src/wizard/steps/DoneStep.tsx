import { COPY } from "../copy";

export function DoneStep() {
  return <p className="body-text">{COPY.wizard.done}</p>;
}
