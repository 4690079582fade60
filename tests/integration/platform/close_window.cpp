// Asks a top-level window, found by its exact title, to close the way a window manager does
// (WM_DELETE_WINDOW), for the window-close tests.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

// Walks the X window tree depth first from the root until a window's stored name equals the
// argument byte for byte, then posts that window a WM_PROTOCOLS client message and leaves the
// closing to its owner. The exit code names the step that failed: 2 for a wrong argument count, 3
// for no display, 4 for no match.
Window find_by_name(Display* display, Window root, const char* name) {
    Window parent = 0;
    Window root_back = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root_back, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (std::strcmp(title, name) == 0) found = children[i];
            XFree(title);
        }
        if (!found) found = find_by_name(display, children[i], name);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 3;
    const Window window = find_by_name(display, DefaultRootWindow(display), argv[1]);
    if (!window) {
        (void)std::fprintf(stderr, "no window titled %s\n", argv[1]);
        return 4;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // With format 32 Xlib takes the payload as an array of long, so the atom goes into data.l even
    // where long has 64 bits.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    // The send is only queued so far; the sync makes the server process it before the connection
    // closes.
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
