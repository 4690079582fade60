#!/usr/bin/env python3
"""A kernel stand-in that answers the wizard's state honestly and every other route with one reply
of the kind named in the file BRELLWYN_HOSTILE_CONTROL (read at each request; default "long"):

  long       a 200 reply that is not JSON, BRELLWYN_HOSTILE_BYTES long (default 64 MiB less one
             byte, just within the shell's cap for one reply), with its Content-Length
  chunked    a 200 chunked stream that is not JSON and does not end before 2 GiB
  expanding  a 200 JSON list of empty lists, "[[],[],...]", 16 MiB with its Content-Length: a few
             bytes each that decode to many times their size
  honest     a 200 JSON list of records with text, 60 MiB with its Content-Length
  small      "{}", for the page's own calls between rounds

long and chunked come in 1 MiB pieces BRELLWYN_HOSTILE_PIECE_MS apart (default 50), so that many
replies are on their way at once. Prints the READY line the shell waits for."""
import http.server
import json
import os
import secrets
import sys
import time

MIB = 1 << 20
LONG = int(os.environ.get("BRELLWYN_HOSTILE_BYTES", str(64 * MIB - 1)))
PIECE_MS = int(os.environ.get("BRELLWYN_HOSTILE_PIECE_MS", "50"))
CONTROL = os.environ.get("BRELLWYN_HOSTILE_CONTROL", "")
PIECE = b"x" * MIB
WIZARD = json.dumps({"completed": False, "completed_at": None, "current_step": "welcome",
                     "updated_at": "2026-01-01T00:00:00Z", "demo_mode": True, "files_root": None,
                     "demo_deck": "northstar"}).encode()
_made = {}


def expanding():
    if "expanding" not in _made:
        count = (16 * MIB - 2) // 3
        _made["expanding"] = b"[" + b"[]," * (count - 1) + b"[]]"
    return _made["expanding"]


def honest():
    if "honest" not in _made:
        text = "An honest line of a long card body, as a mail or a diff has them. " * 15
        item = 0
        parts = []
        size = 2
        while size < 60 * MIB - 2048:
            part = json.dumps({"id": f"item-{item}", "index": item, "done": item % 2 == 0, "text": text})
            parts.append(part)
            size += len(part) + 1
            item += 1
        _made["honest"] = ("[" + ",".join(parts) + "]").encode()
    return _made["honest"]


def kind():
    if CONTROL:
        try:
            with open(CONTROL, encoding="utf-8") as f:
                return f.read().strip() or "long"
        except OSError:
            pass
    return "long"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def whole(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def slowly(self, left, chunked):
        while left > 0:
            piece = PIECE[:min(left, len(PIECE))]
            if chunked:
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            else:
                self.wfile.write(piece)
            left -= len(piece)
            if PIECE_MS:
                time.sleep(PIECE_MS / 1000)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def answer(self):
        if self.path.split("?")[0] == "/ipc/wizard/state":
            self.whole(WIZARD)
            return
        what = kind()
        try:
            if what == "small":
                self.whole(b"{}")
            elif what == "expanding":
                self.whole(expanding())
            elif what == "honest":
                self.whole(honest())
            else:
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if what == "chunked":
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Content-Length", str(LONG))
                self.end_headers()
                self.slowly(2048 * MIB if what == "chunked" else LONG, what == "chunked")
        except OSError:
            self.close_connection = True

    def do_GET(self):
        self.answer()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.answer()


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"BRELLWYN_SIDECAR_READY port={server.server_address[1]} token={secrets.token_hex(24)}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
