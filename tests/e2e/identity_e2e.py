"""The window as a desktop sees it: its class agrees with the installed desktop entry, and its first
frames are painted in the page's own dark background instead of a light default."""
import configparser
import ctypes
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

import install_check  # beside this file
from shell_e2e import Failure, World, check

# The setup window's background, which the page shows first.
PAGE_BACKGROUND = (0x0B, 0x0B, 0x0D)
# Where a frame's colour is read: a block near the top left corner, background in every state.
SAMPLE = (8, 8, 64, 64)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class Screen:
    """Xlib through ctypes: the mapped top-level windows and their pixels, read as fast as the
    server answers, so the first frame a user would see is the first one read."""

    IS_VIEWABLE = 2

    def __init__(self, display):
        x11 = self.x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]
        x11.XGetImage.restype = ctypes.POINTER(XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between two requests answers BadWindow; that is no reason to end.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._on_error = handler_type(lambda _display, _event: 0)
        x11.XSetErrorHandler.argtypes = [handler_type]
        x11.XSetErrorHandler(self._on_error)
        self.dpy = x11.XOpenDisplay(display.encode())
        check(self.dpy, f"cannot open display {display}")
        self.root = x11.XDefaultRootWindow(self.dpy)

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def viewable_window(self, min_width, min_height):
        """A mapped top-level window at least this large, as (id, width, height), or None."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return None
        found = None
        try:
            for i in range(count.value):
                attributes = XWindowAttributes()
                if not self.x11.XGetWindowAttributes(self.dpy, children[i], ctypes.byref(attributes)):
                    continue
                if (attributes.map_state == self.IS_VIEWABLE and attributes.width >= min_width
                        and attributes.height >= min_height):
                    found = (children[i], attributes.width, attributes.height)
        finally:
            if children:
                self.x11.XFree(children)
        return found

    def pixels(self, window, x, y, width, height):
        """The area's pixels as RGB bytes, or None if the window is gone."""
        image = self.x11.XGetImage(self.dpy, window, x, y, width, height, 0xFFFFFFFF, 2)
        if not image:
            return None
        try:
            contents = image.contents
            check(contents.bits_per_pixel == 32, f"unexpected screen format: {contents.bits_per_pixel} bits")
            raw = ctypes.string_at(contents.data, contents.bytes_per_line * height)
            rgb = bytearray()
            for row in range(height):
                line = raw[row * contents.bytes_per_line: row * contents.bytes_per_line + width * 4]
                part = bytearray(width * 3)
                part[0::3], part[1::3], part[2::3] = line[2::4], line[1::4], line[0::4]  # BGRX in memory
                rgb += part
            return bytes(rgb)
        finally:
            # What XDestroyImage (a macro) does for an image that XGetImage made.
            self.x11.XFree(contents.data)
            self.x11.XFree(image)


def dominant(rgb):
    counts = {}
    for i in range(0, len(rgb), 3):
        colour = rgb[i:i + 3]
        counts[colour] = counts.get(colour, 0) + 1
    return tuple(max(counts, key=counts.get))


def is_light(colour):
    red, green, blue = colour
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue > 160


def hex_colour(colour):
    return "#" + "".join(f"{c:02x}" for c in colour)


def write_png(path, width, height, rgb):
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def first_frames(world, args, screen, timeout=240.0):
    """Starts the shell and reads its window's frames from the moment it is mapped until the page's
    own background shows; the colours in order, each with its time since the map."""
    world.start_shell()
    deadline = time.monotonic() + timeout
    found = None
    while not found:
        check(time.monotonic() < deadline, "no window appeared")
        found = screen.viewable_window(400, 400)
    window, width, height = found
    mapped = time.monotonic()
    # The whole first frame, kept to look at; its colour is read from the sample block like the rest.
    whole = screen.pixels(window, 0, 0, width, height)
    check(whole is not None, "the window went away at once")
    write_png(os.path.join(args.out, "e2e-first-frame.png"), width, height, whole)
    x, y, w, h = SAMPLE
    block = b"".join(whole[((y + row) * width + x) * 3:((y + row) * width + x + w) * 3] for row in range(h))
    frames = [(0.0, dominant(block))]
    while frames[-1][1] != PAGE_BACKGROUND and time.monotonic() < deadline:
        block = screen.pixels(window, *SAMPLE)
        if block is None:
            break
        colour = dominant(block)
        if colour != frames[-1][1]:
            frames.append((time.monotonic() - mapped, colour))
    return window, frames


def window_class(world, window):
    shown = subprocess.run(["xprop", "-id", hex(window), "WM_CLASS"], env=world.env, capture_output=True,
                           text=True, timeout=60).stdout
    return re.findall(r'"([^"]*)"', shown)


def scenario_identity(args):
    check(args.build_dir and args.cmake, "the identity scenario needs --build-dir and --cmake")
    check(shutil.which("xprop"), "xprop is missing (scripts/install-deps installs it)")
    prefix = tempfile.mkdtemp(prefix="brellwyn identity ")
    world = World(args, serve_now=False)
    screen = Screen(world.display)
    try:
        window, frames = first_frames(world, args, screen)
        print("frames from the map on: " + ", ".join(f"{t * 1000:.0f} ms {hex_colour(c)}" for t, c in frames))
        print(f"first frame: {hex_colour(frames[0][1])}")
        check(not is_light(frames[0][1]), f"the first frame is light: {hex_colour(frames[0][1])}")
        light = [f"{t * 1000:.0f} ms {hex_colour(c)}" for t, c in frames if is_light(c)]
        check(not light, f"light frames before the page's own: {light}")
        check(frames[-1][1] == PAGE_BACKGROUND, f"the page's background never showed: {frames}")

        try:
            install_check.install(args.build_dir, args.cmake, prefix)
        except install_check.Failure as failure:
            raise Failure(str(failure)) from None
        entry = os.path.join(prefix, "share", "applications", "com.brellwyn.app.desktop")
        parser = configparser.RawConfigParser()
        parser.optionxform = str
        parser.read(entry)
        startup_class = parser["Desktop Entry"].get("StartupWMClass")
        classes = window_class(world, window)
        print(f"window WM_CLASS {classes}; installed entry StartupWMClass {startup_class!r}")
        # A dock matches the entry by the class; the instance and the entry's name agree too.
        check(classes == [startup_class, startup_class], f"WM_CLASS {classes} vs StartupWMClass {startup_class!r}")
        check(os.path.basename(entry) == f"{startup_class}.desktop", f"{entry} is not named after {startup_class}")
        print("identity scenario passed")
    finally:
        screen.close()
        world.close()
        shutil.rmtree(prefix, ignore_errors=True)
