#!/usr/bin/env python3
"""Builds the release preset in a tree of its own, packs it with CPack and checks the .deb:
lintian reports no error, no warning and no info tag but one known false alarm, the Depends name ca-certificates and resolve from the archive with
recommends left out (apt's resolver over an empty package database, as on a machine that has
nothing yet), and the packed program starts far enough to ask for a display."""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def fail(message):
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def run(argv, **kwargs):
    print("+ " + " ".join(argv), flush=True)
    return subprocess.run(argv, text=True, **kwargs)


def build_package(args):
    """The release preset with a throwaway key; the .deb's path."""
    keys = os.path.join(args.build, "key")
    os.makedirs(keys, exist_ok=True)
    public = os.path.join(keys, "release.pub")
    if not os.path.exists(public):
        made = subprocess.run([args.minisign, "-G", "-W", "-f", "-p", public, "-s", os.path.join(keys, "release.key")],
                              capture_output=True, text=True)
        if made.returncode != 0:
            fail(f"minisign -G: {made.stderr}")
    with open(public) as f:
        key_line = f.read().splitlines()[1]
    # Only what the package holds is built: the shell, which depends on every other installed
    # file; CPack's install then builds nothing more (the benchmarks and tools stay out).
    configured = run([args.cmake, "--preset", "release", "-B", args.build,
                      "-DBRELLWYN_RELEASE_SERVER=https://releases.brellwyn.app", f"-DBRELLWYN_PUBLIC_KEY={key_line}",
                      "-DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON"], cwd=args.source, capture_output=True)
    if configured.returncode != 0:
        fail(f"configure: {configured.stdout[-3000:]}{configured.stderr[-3000:]}")
    built = run([args.cmake, "--build", args.build, "-j", "4", "--target", "brellwyn"], capture_output=True)
    if built.returncode != 0:
        fail(f"build: {built.stdout[-5000:]}{built.stderr[-3000:]}")
    out = os.path.join(args.build, "packages")
    shutil.rmtree(out, ignore_errors=True)
    packed = run([args.cpack, "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out],
                 capture_output=True)
    if packed.returncode != 0:
        fail(f"cpack: {packed.stdout[-3000:]}{packed.stderr[-3000:]}")
    debs = glob.glob(os.path.join(out, "*.deb"))
    if len(debs) != 1:
        fail(f"cpack made {debs}")
    return debs[0]


# Info tags that this package shows for want of anything to fix. Every fortifiable libc call of the
# shell (read, pread, recv, poll, readlink, memcpy and the like) either has its bounds proven at
# compile time or writes to a buffer handed in by pointer, whose size the compiler cannot see,
# so the hardened build has no __*_chk call for lintian to find.
ACCEPTED_INFO = {"hardening-no-fortify-functions"}


def check_lintian(deb, source):
    # Info tags shown too: the checks for bind-now, PIE, the desktop entry's keywords and the
    # manual page are among them. Overridden tags are shown as well, to check what they hide.
    done = run(["lintian", "--display-info", "--show-overrides", deb], capture_output=True)
    # Run as root, lintian says so on standard error; that is about this machine, not the package.
    said = [line for line in (done.stdout + done.stderr).splitlines()
            if line.strip() and "running with root privileges" not in line]
    print("lintian: " + ("\n".join(said) if said else "(nothing)"))
    refused = []
    for line in said:
        if line.startswith("N: "):
            continue  # an override's comment, shown with it
        tag = re.match(r"^([A-Z]): \S+: (\S+)(?: (\S+))?", line)
        if not tag:
            refused.append(line)
        elif tag.group(1) == "O" and tag.group(2) == "spelling-error-in-binary":
            # The package's override for the compressed web build: a word of our own texts is a
            # real misspelling all the same.
            if word_in_our_texts(source, tag.group(3)):
                refused.append(line + " (the word is in our texts)")
        elif tag.group(1) == "I" and tag.group(2) == "unused-override" and tag.group(3) == "spelling-error-in-binary":
            pass  # this build's compressed bytes happen to read as no misspelt word
        elif tag.group(1) != "I" or tag.group(2) not in ACCEPTED_INFO:
            refused.append(line)
    if done.returncode != 0 or refused:
        fail(f"lintian on {os.path.basename(deb)} (exit {done.returncode}): {refused}")


def word_in_our_texts(source, word):
    """Whether `word` stands as a word in a file of the repository (the web build's sources among them)."""
    found = run(["git", "-C", source, "grep", "-q", "-w", "-I", "-F", word], capture_output=True)
    return found.returncode != 1  # 1: not found; a search that failed counts as found


def check_control(deb):
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Depends", "Recommends", "Description"],
                            capture_output=True, text=True, check=True).stdout
    print(fields)
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    if not depends or not re.search(r"(^|, )ca-certificates(,|$| )", depends.group(1)):
        fail(f"Depends does not name ca-certificates: {depends.group(1) if depends else None}")


def check_resolves(deb):
    """apt's resolver over an empty package database, recommends left out: the Depends alone must
    bring everything, ca-certificates among it."""
    with tempfile.TemporaryDirectory() as scratch:
        status = os.path.join(scratch, "status")
        open(status, "w").close()
        done = run(["apt-get", "install", "-s", "-q", "--no-install-recommends", "-o", f"Dir::State::status={status}",
                    os.path.abspath(deb)], capture_output=True)
    installs = re.findall(r"^Inst (\S+)", done.stdout, re.M)
    print(f"apt-get -s on an empty system, no recommends: exit {done.returncode}, {len(installs)} packages")
    if done.returncode != 0:
        fail(f"the Depends do not resolve: {done.stdout[-3000:]}{done.stderr[-2000:]}")
    for needed in ("brellwyn", "ca-certificates", "libwebkit2gtk-4.1-0", "libcurl4"):
        if needed not in installs:
            fail(f"{needed} is not among what apt would install: {installs}")


def check_packed_program(deb):
    """The stripped program out of the package loads its libraries and runs to the display check."""
    with tempfile.TemporaryDirectory() as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = root
        env["XDG_DATA_HOME"] = os.path.join(root, "data")
        done = subprocess.run([os.path.join(root, "usr", "bin", "brellwyn")], env=env, capture_output=True,
                              text=True, timeout=60)
        if done.returncode != 101 or "error while building Brellwyn: " not in done.stderr:
            fail(f"the packed program without a display: exit {done.returncode}, {done.stderr[-2000:]}")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--build", "--cmake", "--cpack", "--minisign"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    if shutil.which("lintian") is None:
        if os.environ.get("CI"):
            fail("lintian is missing (scripts/install-deps installs it)")
        print("lintian is missing (scripts/install-deps installs it): the package test is skipped")
        return SKIP
    deb = build_package(args)
    print(f"package: {deb}")
    check_lintian(deb, args.source)
    check_control(deb)
    check_resolves(deb)
    check_packed_program(deb)
    print("package passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
