#!/usr/bin/env python3
"""A kernel stand-in that answers the wizard's state honestly and every other route with one long
200 reply that is not JSON: BRELLWYN_HOSTILE_BYTES bytes (default 64 MiB less one byte, just within
the shell's cap for one reply), sent in 1 MiB pieces BRELLWYN_HOSTILE_PIECE_MS apart (default 50),
so that many replies are on their way at once. Prints the READY line the shell waits for."""
import http.server
import json
import os
import secrets
import sys
import time

SIZE = int(os.environ.get("BRELLWYN_HOSTILE_BYTES", str((64 << 20) - 1)))
PIECE_MS = int(os.environ.get("BRELLWYN_HOSTILE_PIECE_MS", "50"))
PIECE = b"x" * (1 << 20)
WIZARD = json.dumps({"completed": False, "completed_at": None, "current_step": "welcome",
                     "updated_at": "2026-01-01T00:00:00Z", "demo_mode": True, "files_root": None,
                     "demo_deck": "northstar"}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        if self.path.split("?")[0] == "/ipc/wizard/state":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(WIZARD)))
            self.end_headers()
            self.wfile.write(WIZARD)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(SIZE))
        self.end_headers()
        left = SIZE
        try:
            while left > 0:
                piece = PIECE[:min(left, len(PIECE))]
                self.wfile.write(piece)
                left -= len(piece)
                if PIECE_MS:
                    time.sleep(PIECE_MS / 1000)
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
