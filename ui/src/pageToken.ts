const PLACEHOLDER = "__CSRF_TOKEN__";

// The session token that the kernel writes into the page it serves; the shell serves the page
// with the placeholder left in, which means no token.
export function readPageToken(doc: Document): string {
  const content = doc.querySelector('meta[name="csrf-token"]')?.getAttribute("content") ?? "";
  return content === PLACEHOLDER ? "" : content;
}
