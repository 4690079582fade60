// The reader of the kernel's reply streams. Written by hand because its rules are not those of a
// standard event-stream reader: blocks end only at two line feeds (a CR LF stream yields nothing),
// a later data line replaces an earlier one, and blocks whose data is not JSON are skipped.

export interface SseEvent {
  event: string;
  data: unknown;
}

function parseBlock(block: string): SseEvent | null {
  let event = "message";
  let data = "";
  for (const line of block.split("\n")) {
    if (line.startsWith("event:")) event = line.slice("event:".length).trim();
    else if (line.startsWith("data:")) data = line.slice("data:".length).trim();
  }
  try {
    return { event, data: JSON.parse(data) as unknown };
  } catch {
    return null;
  }
}

export async function* parseSse(body: ReadableStream<Uint8Array>): AsyncGenerator<SseEvent> {
  const reader = body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true });
      const blocks = buffer.split("\n\n");
      buffer = blocks.pop() ?? "";
      for (const block of blocks) {
        const parsed = parseBlock(block);
        if (parsed) yield parsed;
      }
    }
    // Whatever is left is an unfinished block and is dropped.
  } finally {
    reader.releaseLock();
  }
}
