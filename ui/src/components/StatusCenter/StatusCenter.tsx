// Placeholder until the status centre is built.
export function StatusCenter() {
  return null;
}
