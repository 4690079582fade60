#!/usr/bin/env python3
"""`cmake --install` of the build tree into a temporary prefix puts the shell, its desktop entry and
its icons in the XDG places, and the entry passes desktop-file-validate."""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def main():
    build, cmake = sys.argv[1], sys.argv[2]
    prefix = tempfile.mkdtemp(prefix="brellwyn-install-")
    try:
        done = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"cmake --install failed: {done.stdout}{done.stderr}")
        shell = os.path.join(prefix, "bin", "brellwyn")
        if not os.access(shell, os.X_OK):
            fail(f"no executable shell at {shell}")
        entry = os.path.join(prefix, "share", "applications", "com.brellwyn.app.desktop")
        if not os.path.isfile(entry):
            fail(f"no desktop entry at {entry}")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        if checked.returncode != 0 or checked.stdout.strip() or checked.stderr.strip():
            fail(f"desktop-file-validate: {checked.stdout}{checked.stderr}")
        parser = configparser.RawConfigParser()
        parser.optionxform = str
        parser.read(entry)
        fields = parser["Desktop Entry"]
        if fields.get("Name") != "Brellwyn":
            fail(f"Name is {fields.get('Name')!r}")
        # No field codes: a second start hands over to the running instance with nothing to pass.
        if fields.get("Exec") != shell or "%" in fields.get("Exec", ""):
            fail(f"Exec is {fields.get('Exec')!r}, not {shell!r}")
        icon = fields.get("Icon")
        for size in (32, 128, 256):
            png = os.path.join(prefix, "share", "icons", "hicolor", f"{size}x{size}", "apps", f"{icon}.png")
            with open(png, "rb") as f:
                head = f.read(24)
            if not head.startswith(b"\x89PNG\r\n\x1a\n") or int.from_bytes(head[16:20], "big") != size:
                fail(f"{png} is not a {size} x {size} PNG")
        print("installed entry passed")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
