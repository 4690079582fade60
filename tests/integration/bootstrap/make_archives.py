# Builds the zip archives of the unpack tests into the folder given as the first argument.
import os
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def entry(name, mode=None, method=zipfile.ZIP_DEFLATED):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    info.compress_type = method
    if mode is not None:
        info.create_system = 3
        info.external_attr = mode << 16
    return info


def path(name):
    return os.path.join(out, name)


big = bytes((i * 7919) % 251 for i in range(100_000))

with zipfile.ZipFile(path("normal.zip"), "w") as z:
    z.writestr(entry("top/"), b"")
    z.writestr(entry("top/readme.txt"), b"first")
    z.writestr(entry("deep/no/dir/entry.bin", method=zipfile.ZIP_STORED), big)
    z.writestr(entry("top/readme.txt"), b"second")  # the later one remains
    z.writestr(entry("bin/brellwyn-sidecar", 0o100755), b"#!/bin/sh\necho kernel\n")
    z.writestr(entry("bin/setuid-tool", 0o106755), b"x")
    z.writestr(entry("bin/plain", 0o100644), b"y")
    z.writestr(entry("link", 0o120777), b"bin/brellwyn-sidecar")
    z.writestr(entry("win\\dir\\f.txt"), b"backslashes")
    z.writestr(entry("a/../inside.txt"), b"inside")
    z.writestr(entry("../evil.txt"), b"evil")
    z.writestr(entry("a/../../evil2.txt"), b"evil")
    z.writestr(entry("/abs.txt"), b"evil")
    z.writestr(entry("C:/x.txt"), b"evil")
    z.writestr(entry("\u00fcn\u00ef.txt"), b"utf8")  # zipfile sets the UTF-8 flag
    z.writestr(entry("cafX.txt"), b"cp437")
    z.writestr(entry("nulXname.txt"), b"nul")
data = open(path("normal.zip"), "rb").read()
# A name without the UTF-8 flag is code page 437: byte 0x82 is U+00E9.
data = data.replace(b"cafX.txt", b"caf\x82.txt")
# A NUL inside a stored name.
data = data.replace(b"nulXname.txt", b"nul\x00name.txt")
open(path("normal.zip"), "wb").write(data)

with zipfile.ZipFile(path("dirs-only.zip"), "w") as z:
    z.writestr(entry("one/"), b"")
    z.writestr(entry("one/two/"), b"")
with zipfile.ZipFile(path("empty.zip"), "w") as z:
    pass

for name, method in (("bzip2.zip", zipfile.ZIP_BZIP2), ("lzma.zip", zipfile.ZIP_LZMA)):
    with zipfile.ZipFile(path(name), "w") as z:
        z.writestr(entry("ok.txt"), b"fine")
        z.writestr(entry("packed.txt", method=method), b"other method " * 100)

with zipfile.ZipFile(path("crc.zip"), "w") as z:
    z.writestr(entry("before.txt"), b"before")
    z.writestr(entry("bad.txt", method=zipfile.ZIP_STORED), b"hello world, stored as is")
data = open(path("crc.zip"), "rb").read()
open(path("crc.zip"), "wb").write(data.replace(b"hello world", b"jello world"))

with zipfile.ZipFile(path("local-header.zip"), "w") as z:
    z.writestr(entry("a.txt"), b"a")
    z.writestr(entry("b.txt"), b"b")
    offset = z.getinfo("b.txt").header_offset
data = bytearray(open(path("local-header.zip"), "rb").read())
data[offset + 3] = 0x09
open(path("local-header.zip"), "wb").write(bytes(data))

with zipfile.ZipFile(path("deflate.zip"), "w") as z:
    z.writestr(entry("a.txt"), b"a")
    z.writestr(entry("stream.bin"), big * 3)
    info = z.getinfo("stream.bin")
data = bytearray(open(path("deflate.zip"), "rb").read())
start = info.header_offset + 30 + len("stream.bin")
for i in range(start + 40, start + 80):
    data[i] ^= 0x5A
open(path("deflate.zip"), "wb").write(bytes(data))

open(path("not-a-zip.zip"), "wb").write(b"this is not an archive\n" * 10)
