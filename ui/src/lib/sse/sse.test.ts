import { parseSse, type SseEvent } from ".";

const enc = new TextEncoder();

function streamOf(pieces: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(c) {
      for (const p of pieces) c.enqueue(p);
      c.close();
    },
  });
}

async function collect(pieces: Uint8Array[]): Promise<SseEvent[]> {
  const out: SseEvent[] = [];
  for await (const ev of parseSse(streamOf(pieces))) out.push(ev);
  return out;
}

const text = (s: string) => collect([enc.encode(s)]);

describe("parseSse", () => {
  it("yields the same events however the body is split, also inside a character", async () => {
    const body = enc.encode(
      'event: thinking\ndata: {"phase":"drafting","note":"3 sources"}\n\n' +
        'event: message_delta\ndata: {"text_chunk":"Grüße ✓ 𝄞"}\n\n' +
        "event: done\ndata: {}\n\ntrailing",
    );
    const whole = await collect([body]);
    expect(whole).toEqual([
      { event: "thinking", data: { phase: "drafting", note: "3 sources" } },
      { event: "message_delta", data: { text_chunk: "Grüße ✓ 𝄞" } },
      { event: "done", data: {} },
    ]);
    for (let cut = 0; cut <= body.length; cut++) {
      expect(await collect([body.slice(0, cut), body.slice(cut)])).toEqual(whole);
    }
    expect(await collect([...body].map((b) => Uint8Array.of(b)))).toEqual(whole);
  });

  it.each([
    ["the last data line wins", 'event: x\ndata: 1\ndata: {"a":2}\n\n', [{ event: "x", data: { a: 2 } }]],
    ["a block without an event line is a message", "data: [1]\n\n", [{ event: "message", data: [1] }]],
    ["non-JSON data is skipped and reading goes on", "event: a\ndata: nope\n\nevent: b\ndata: 2\n\n", [{ event: "b", data: 2 }]],
    ["a block without data is skipped", "event: a\n\n", []],
    ["names and data are trimmed, other lines ignored", "id: 4\nevent:  t \n: c\ndata:  \"s\" \n\n", [{ event: "t", data: "s" }]],
    ["CR LF blocks are never split", 'event: done\r\ndata: {}\r\n\r\n', []],
    ["an unfinished block at the end is dropped", 'event: done\ndata: {}\n', []],
  ])("%s", async (_label, body, events) => {
    expect(await text(body)).toEqual(events);
  });
});
