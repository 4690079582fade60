// A failure as the user sees it: an error object's message, a text as it is, else the view's own
// fallback.
export function errorText(err: unknown, fallback: string): string {
  if (typeof err === "string") return err;
  if (err instanceof Error && typeof err.message === "string") return err.message;
  if (typeof err === "object" && err !== null && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return fallback;
}
