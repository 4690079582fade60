#!/usr/bin/env python3
"""Builds a local Brellwyn release: the kernel pack, its signed manifest, and the key line.

From a folder that holds the kernel (brellwyn-sidecar and whatever it needs), writes under OUT:
  packs/sidecar-core-VERSION.zip      the pack; files keep their modes, the kernel its execute bit
  v0.7.3/manifest.json                manifest_version 1, shell_version "0.7.3", packs."sidecar-core"
  v0.7.3/manifest.json.minisig        the manifest's Minisign signature (prehashed)
  public-key.txt                      the public key line (the shell's BRELLWYN_PUBLIC_KEY)
and prints the public key line on standard output.

The signing key is either given (--secret-key, with its --public-key) or made, unencrypted, in
--key-dir (release.key and release.pub; an existing pair there is reused).

usage: make-release.py --kernel-dir DIR --out OUT --base-url URL
                       (--key-dir DIR | --secret-key FILE --public-key FILE)
                       [--pack-version 1.0.0] [--platform linux-x86_64] [--unpack-dir runtime/brellwyn-core]
"""
import argparse
import hashlib
import json
import os
import stat
import subprocess
import sys
import zipfile

SHELL_VERSION = "0.7.3"
KERNEL_NAME = "brellwyn-sidecar"


def build_pack(kernel_dir, pack_path):
    """Zips the folder's files (relative names, sorted); a regular file keeps its Unix mode."""
    os.makedirs(os.path.dirname(pack_path), exist_ok=True)
    found_kernel = False
    with zipfile.ZipFile(pack_path, "w", compression=zipfile.ZIP_DEFLATED) as archive:
        for folder, dirs, files in os.walk(kernel_dir):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(folder, name)
                relative = os.path.relpath(full, kernel_dir).replace(os.sep, "/")
                mode = os.stat(full).st_mode
                if not stat.S_ISREG(mode):
                    continue
                if relative == KERNEL_NAME:
                    found_kernel = True
                    mode |= 0o755
                info = zipfile.ZipInfo.from_file(full, relative)
                info.external_attr = (stat.S_IFREG | (mode & 0o777)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(full, "rb") as source:
                    archive.writestr(info, source.read())
    if not found_kernel:
        sys.exit(f"make-release: {kernel_dir} has no {KERNEL_NAME}")


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def key_pair(args):
    if args.secret_key:
        if not args.public_key:
            sys.exit("make-release: --secret-key needs --public-key")
        return args.secret_key, args.public_key
    os.makedirs(args.key_dir, exist_ok=True)
    secret = os.path.join(args.key_dir, "release.key")
    public = os.path.join(args.key_dir, "release.pub")
    if not (os.path.exists(secret) and os.path.exists(public)):
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", secret],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return secret, public


def key_line(public_path):
    with open(public_path, encoding="utf-8") as source:
        for line in source:
            line = line.strip()
            if line and not line.startswith("untrusted comment:"):
                return line
    sys.exit(f"make-release: no key line in {public_path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kernel-dir", required=True, help="folder with the kernel executable and its files")
    parser.add_argument("--out", required=True, help="the release server's root folder")
    parser.add_argument("--base-url", required=True, help="the release server's address, e.g. http://127.0.0.1:47631")
    parser.add_argument("--key-dir", help="folder for a generated (or reused) unencrypted key pair")
    parser.add_argument("--secret-key", help="an unencrypted minisign secret key to sign with")
    parser.add_argument("--public-key", help="the public key file of --secret-key")
    parser.add_argument("--pack-version", default="1.0.0")
    parser.add_argument("--platform", default="linux-x86_64")
    parser.add_argument("--unpack-dir", default="runtime/brellwyn-core")
    args = parser.parse_args()
    if not args.key_dir and not args.secret_key:
        parser.error("give --key-dir or --secret-key and --public-key")

    pack_name = f"sidecar-core-{args.pack_version}.zip"
    pack_path = os.path.join(args.out, "packs", pack_name)
    build_pack(args.kernel_dir, pack_path)

    manifest = {
        "manifest_version": 1,
        "shell_version": SHELL_VERSION,
        "packs": {
            "sidecar-core": {
                "version": args.pack_version,
                "required": True,
                "platform": args.platform,
                "url": f"{args.base_url.rstrip('/')}/packs/{pack_name}",
                "sha256": digest(pack_path),
                "size_bytes": os.path.getsize(pack_path),
                "unpack_dir": args.unpack_dir,
            }
        },
    }
    manifest_dir = os.path.join(args.out, f"v{SHELL_VERSION}")
    os.makedirs(manifest_dir, exist_ok=True)
    manifest_path = os.path.join(manifest_dir, "manifest.json")
    with open(manifest_path, "w", encoding="utf-8") as out:
        json.dump(manifest, out, indent=2)
        out.write("\n")

    secret, public = key_pair(args)
    subprocess.run(["minisign", "-S", "-s", secret, "-m", manifest_path, "-x", manifest_path + ".minisig",
                    "-t", f"brellwyn {SHELL_VERSION} release manifest"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)

    line = key_line(public)
    with open(os.path.join(args.out, "public-key.txt"), "w", encoding="utf-8") as out:
        out.write(line + "\n")
    print(line)


if __name__ == "__main__":
    main()
