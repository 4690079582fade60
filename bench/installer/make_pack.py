# Makes the benchmark's kernel pack: a zip of about SIZE MiB (default 256) with a few thousand
# files, most of them compressible text that is deflated, about a tenth of the bytes incompressible
# and stored, and an executable brellwyn-sidecar.
import os
import random
import sys
import zipfile

out = sys.argv[1]
target = int(sys.argv[2]) if len(sys.argv) > 2 else 256
target_bytes = target << 20
rng = random.Random(20261216)

with zipfile.ZipFile(out + ".tmp", "w") as archive:
    info = zipfile.ZipInfo("brellwyn-sidecar", date_time=(2026, 1, 1, 0, 0, 0))
    info.create_system = 3
    info.external_attr = 0o100755 << 16
    archive.writestr(info, b"#!/bin/sh\necho kernel\n", compress_type=zipfile.ZIP_DEFLATED)
    index = 0
    stored_bytes = 0
    # The archive grows by each entry's compressed size; stop near the target.
    while archive.fp.tell() < target_bytes:
        index += 1
        folder = f"lib/part{index % 40:02d}/sub{index % 7}"
        if stored_bytes * 10 < archive.fp.tell():
            size = rng.randint(32 << 10, 256 << 10)
            data = os.urandom(size)
            name = f"{folder}/blob{index:05d}.bin"
            method = zipfile.ZIP_STORED
            stored_bytes += size
        else:
            size = rng.randint(16 << 10, 320 << 10)
            data = os.urandom(size // 2 + 1).hex()[:size].encode()
            name = f"{folder}/text{index:05d}.txt"
            method = zipfile.ZIP_DEFLATED
        info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        archive.writestr(info, data, compress_type=method)
os.replace(out + ".tmp", out)
print(f"{out}: {os.path.getsize(out) >> 20} MiB, {index + 1} files")
