// x_pointer grabbed: exit status 0 when some client holds the pointer grab, 1 when nobody does
// (the probe's own grab is let go at once).
// x_pointer unfocus: the keyboard focus to the root window, so that the focused window sees it
// leave. A game window grabs the pointer when it gains the focus and lets it go when it loses
// it; two such windows handing the focus over race, and the newcomer's grab fails while the
// other still holds its own.
#include <X11/Xlib.h>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2 || (strcmp(argv[1], "grabbed") != 0 && strcmp(argv[1], "unfocus") != 0)) {
        fprintf(stderr, "usage: x_pointer grabbed|unfocus\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fprintf(stderr, "x_pointer: cannot open display\n");
        return 2;
    }
    int status = 0;
    if (strcmp(argv[1], "unfocus") == 0) {
        XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    } else {
        int result = XGrabPointer(display, DefaultRootWindow(display), False, ButtonPressMask, GrabModeAsync,
                                  GrabModeAsync, None, None, CurrentTime);
        if (result == GrabSuccess) {
            XUngrabPointer(display, CurrentTime);
            status = 1;
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
