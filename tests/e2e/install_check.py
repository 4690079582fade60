#!/usr/bin/env python3
"""`cmake --install` of the build tree into a temporary prefix with spaces in its path puts the
shell, its desktop entry, its AppStream metainfo, its icons, its manual page and its copyright and
changelog in the XDG and Debian places; the entry passes desktop-file-validate and the metainfo
`appstreamcli validate`; and everything installed from the build tree is built with the shell
itself, so an install right after building only the shell (as scripts/run-local does) works."""
import configparser
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

APP_ID = "com.brellwyn.app"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


class Failure(Exception):
    pass


def fail(message):
    raise Failure(message)


def install(build, cmake, prefix):
    done = subprocess.run([cmake, "--install", build, "--prefix", prefix], capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"cmake --install failed: {done.stdout}{done.stderr}")


def unquote_exec(value):
    """The words of an Exec value: string escapes first (a doubled backslash), then the quoting."""
    return shlex.split(value.replace("\\\\", "\\"))


def check_entry(prefix, shell):
    entry = os.path.join(prefix, "share", "applications", f"{APP_ID}.desktop")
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
    # One word, the installed shell, with no field codes: a second start hands over to the
    # running instance with nothing to pass.
    if unquote_exec(fields.get("Exec", "")) != [shell]:
        fail(f"Exec is {fields.get('Exec')!r}, not the one word {shell!r}")
    if fields.get("TryExec") != shell:
        fail(f"TryExec is {fields.get('TryExec')!r}, not {shell!r}")
    # Docks tie the window (WM_CLASS) to this entry by StartupWMClass; the e2e checks the window.
    if fields.get("StartupWMClass") != APP_ID or fields.get("Icon") != APP_ID:
        fail(f"StartupWMClass {fields.get('StartupWMClass')!r}, Icon {fields.get('Icon')!r}: both should be {APP_ID}")
    if not fields.get("Keywords"):
        fail("the entry has no Keywords")
    return fields


def check_icons(prefix, icon):
    theme = os.path.join(prefix, "share", "icons", "hicolor")
    for size in ICON_SIZES:
        png = os.path.join(theme, f"{size}x{size}", "apps", f"{icon}.png")
        with open(png, "rb") as f:
            head = f.read(24)
        if (not head.startswith(b"\x89PNG\r\n\x1a\n") or int.from_bytes(head[16:20], "big") != size
                or int.from_bytes(head[20:24], "big") != size):
            fail(f"{png} is not a {size} x {size} PNG")
    svg = ElementTree.parse(os.path.join(theme, "scalable", "apps", f"{icon}.svg")).getroot()
    if svg.tag != "{http://www.w3.org/2000/svg}svg" or len(svg) != 2:
        fail(f"the scalable icon is not the two-part drawing: {svg.tag} with {len(svg)} parts")


def check_metainfo(prefix):
    metainfo = os.path.join(prefix, "share", "metainfo", f"{APP_ID}.metainfo.xml")
    if shutil.which("appstreamcli") is None:
        fail("appstreamcli is missing (scripts/install-deps installs appstream)")
    checked = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                             capture_output=True, text=True)
    print(f"appstreamcli validate: {checked.stdout.strip()}")
    if checked.returncode != 0 or re.search(r"^[EWIP]:", checked.stdout, re.M):
        fail(f"appstreamcli validate {metainfo}: {checked.stdout}{checked.stderr}")
    component = ElementTree.parse(metainfo).getroot()
    launchable = component.findtext("launchable")
    if component.findtext("id") != APP_ID or launchable != f"{APP_ID}.desktop":
        fail(f"metainfo id {component.findtext('id')!r}, launchable {launchable!r}")
    versions = [r.get("version") for r in component.iter("release")]
    if versions[:1] != ["0.7.3"]:
        fail(f"metainfo releases {versions}")


def check_docs(prefix):
    for path in (("share", "man", "man1", "brellwyn.1.gz"), ("share", "doc", "brellwyn", "copyright"),
                 ("share", "doc", "brellwyn", "changelog.gz")):
        if not os.path.isfile(os.path.join(prefix, *path)):
            fail(f"{'/'.join(path)} is not installed")


def check_built_with_the_shell(build):
    """Every file that the install rules take from the build tree and the build makes is an input
    of the shell's target."""
    if not os.path.isfile(os.path.join(build, "build.ninja")):
        print("not a Ninja tree: the check that the install's files are built with the shell is skipped")
        return

    def ninja(*tool):
        done = subprocess.run(["ninja", "-C", build, "-t", *tool], capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"ninja -t {' '.join(tool)}: {done.stderr}")
        return done.stdout.splitlines()

    def absolute(path):
        return os.path.normpath(os.path.join(os.path.abspath(build), path))

    # Everything the shell's target waits for, order-only steps included: `-t query` level by level.
    needed, level = set(), ["brellwyn"]
    while level:
        found, inputs = [], False
        for line in ninja("query", *level):
            if not line.startswith("    "):
                inputs = line.strip().startswith("input:")
            elif inputs:
                node = line.strip().lstrip("|").strip()
                if node not in needed:
                    needed.add(node)
                    found.append(node)
        level = found
    needed = {absolute(node) for node in needed}
    outputs = {absolute(line.rsplit(": ", 1)[0]) for line in ninja("targets", "all")}
    installed = set()
    for root, _, files in os.walk(build):
        if "cmake_install.cmake" in files:
            with open(os.path.join(root, "cmake_install.cmake")) as f:
                for group in re.findall(r"file\(INSTALL DESTINATION [^)]*?TYPE FILE [^)]*?FILES ([^)]*)\)", f.read()):
                    installed.update(os.path.normpath(path) for path in re.findall(r'"([^"]+)"', group))
    made = installed & outputs
    if not made:
        fail("found no installed file that the build makes in cmake_install.cmake")
    missing = sorted(made - needed)
    if missing:
        fail(f"installed but not built with the shell: {missing}")
    print(f"{len(made)} installed files are built with the shell")


def main():
    build, cmake = sys.argv[1], sys.argv[2]
    prefix = tempfile.mkdtemp(prefix="brellwyn install ")
    try:
        check_built_with_the_shell(build)
        install(build, cmake, prefix)
        shell = os.path.join(prefix, "bin", "brellwyn")
        if not os.access(shell, os.X_OK):
            fail(f"no executable shell at {shell}")
        fields = check_entry(prefix, shell)
        check_icons(prefix, fields.get("Icon"))
        check_metainfo(prefix)
        check_docs(prefix)
        print("installed entry passed")
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
