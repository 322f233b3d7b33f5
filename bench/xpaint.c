// xpaint: when a window with a given title first puts pixels on the screen, seen from outside.
//
//   xpaint SECONDS TITLE [TITLE...]
//
// Watches every top-level window, those that exist now and those created later, through the
// X Damage extension, and prints "WALLCLOCK TITLE" (seconds since the epoch) at the first
// damage to a window whose WM_NAME is one of the TITLEs, then exits 0; exits 1 after SECONDS
// without one.
// Qt's windows have no background (back pixmap None), so mapping one damages nothing: its
// first damage is its first frame. A dialog mapped long before it paints shows the gap.
// Start it before the window is created.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

static double monotonicMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

// Errors for windows gone before we looked at them are expected.
static int ignoreErrors(Display *dpy, XErrorEvent *error)
{
    (void)dpy;
    (void)error;
    return 0;
}

static void watch(Display *dpy, Window window)
{
    XDamageCreate(dpy, window, XDamageReportNonEmpty);
}

// The index in titles of the window's WM_NAME, -1 if none.
static int named(Display *dpy, Window window, char **titles, int count)
{
    char *name = NULL;
    int found = -1;
    if (XFetchName(dpy, window, &name) && name) {
        for (int i = 0; i < count && found < 0; ++i)
            if (strcmp(name, titles[i]) == 0)
                found = i;
        XFree(name);
    }
    return found;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xpaint SECONDS TITLE [TITLE...]\n");
        return 2;
    }
    const double deadline = monotonicMs() + atof(argv[1]) * 1000.0;
    char **titles = argv + 2;
    const int titleCount = argc - 2;

    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xpaint: cannot open the display\n");
        return 1;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        fprintf(stderr, "xpaint: the X server has no Damage extension\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    Window treeRoot, parent, *children = NULL;
    unsigned int count = 0;
    if (XQueryTree(dpy, root, &treeRoot, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            watch(dpy, children[i]);
        XFree(children);
    }
    XSync(dpy, False);

    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
                watch(dpy, ev.xcreatewindow.window);
            } else if (ev.type == damageEvent + XDamageNotify) {
                const XDamageNotifyEvent *damage = (const XDamageNotifyEvent *)&ev;
                struct timeval now;
                gettimeofday(&now, NULL);
                // The title is read now: a window may get it after it was created.
                const int which = named(dpy, damage->drawable, titles, titleCount);
                if (which >= 0) {
                    printf("%ld.%06ld %s\n", (long)now.tv_sec, (long)now.tv_usec, titles[which]);
                    XCloseDisplay(dpy);
                    return 0;
                }
                XDamageSubtract(dpy, damage->damage, None, None);
            }
        }
        const double left = deadline - monotonicMs();
        if (left <= 0)
            break;
        struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&pfd, 1, left > 100 ? 100 : (int)left + 1);
    }
    XCloseDisplay(dpy);
    return 1;
}
