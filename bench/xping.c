// xping: how long a window's event loop takes to answer, measured from outside.
//
//   xping WINDOW SECONDS [SAMPLES]
//
// Sends a _NET_WM_PING client message to WINDOW every 5 ms for SECONDS (or until SIGTERM /
// SIGINT) and times each answer: a client that lists _NET_WM_PING in WM_PROTOCOLS sends the
// message back to the root window from its event loop. Prints one line:
//   sent N answered M max_ms X p99_ms Y median_ms Z
// A ping still unanswered at the end counts with its age, so a window that hangs shows.
// SAMPLES, if given, receives "t_ms rtt_ms" per answer (t since the first ping).
//
// Every answer goes to the root window, where every probe on the display listens: an answer
// counts only if it names this probe's window and carries this probe's own tag, so that a
// second probe's answers (same sequence numbers, another window) never stand in for ours.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static const double INTERVAL_MS = 5.0;

static volatile sig_atomic_t stopRequested = 0;

static void onSignal(int sig)
{
    (void)sig;
    stopRequested = 1;
}

static double nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static int compareDoubles(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: xping WINDOW SECONDS [SAMPLES]\n");
        return 2;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const double durationMs = atof(argv[2]) * 1000.0;
    FILE *samples = argc > 3 ? fopen(argv[3], "w") : NULL;
    if (argc > 3 && !samples) {
        perror(argv[3]);
        return 1;
    }

    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "xping: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(dpy);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    // The answer is sent to the root window with these masks.
    XSelectInput(dpy, root, StructureNotifyMask | SubstructureNotifyMask);

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    // The client sends the message back as it came: data.l[4] is free for our tag.
    // Kept to 31 bits: format-32 data crosses the wire as 32-bit values.
    const long tag =
        (long)(((unsigned long)getpid() * 2654435761UL ^ (unsigned long)(nowMs() * 1000.0)) &
               0x7fffffffUL);
    const size_t capacity = (size_t)(durationMs / INTERVAL_MS) + 16;
    double *sentAt = calloc(capacity, sizeof *sentAt);
    double *rtt = calloc(capacity, sizeof *rtt);
    char *answered = calloc(capacity, 1);
    if (!sentAt || !rtt || !answered)
        return 1;

    size_t sent = 0, answers = 0;
    const double start = nowMs();
    double nextPing = start;
    for (;;) {
        double now = nowMs();
        if (stopRequested || now - start >= durationMs)
            break;
        if (now >= nextPing && sent < capacity) {
            XEvent ev;
            memset(&ev, 0, sizeof ev);
            ev.xclient.type = ClientMessage;
            ev.xclient.window = window;
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = (long)ping;
            ev.xclient.data.l[1] = CurrentTime;
            ev.xclient.data.l[2] = (long)window;
            ev.xclient.data.l[3] = (long)sent;
            ev.xclient.data.l[4] = tag;
            XSendEvent(dpy, window, False, NoEventMask, &ev);
            XFlush(dpy);
            sentAt[sent++] = now;
            nextPing += INTERVAL_MS;
            if (nextPing < now)
                nextPing = now + INTERVAL_MS;
        }
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != ClientMessage || ev.xclient.message_type != protocols ||
                (Atom)ev.xclient.data.l[0] != ping || ev.xclient.window != root ||
                (Window)ev.xclient.data.l[2] != window || ev.xclient.data.l[4] != tag)
                continue;
            const size_t seq = (size_t)ev.xclient.data.l[3];
            if (seq >= sent || answered[seq])
                continue;
            const double at = nowMs();
            answered[seq] = 1;
            rtt[answers++] = at - sentAt[seq];
            if (samples)
                fprintf(samples, "%.1f %.3f\n", sentAt[seq] - start, at - sentAt[seq]);
        }
        now = nowMs();
        int waitMs = (int)(nextPing - now) + 1;
        if (waitMs < 0)
            waitMs = 0;
        struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
        if (poll(&pfd, 1, waitMs) < 0 && errno != EINTR)
            break;
    }

    const double end = nowMs();
    double longest = 0.0;
    for (size_t i = 0; i < answers; ++i)
        if (rtt[i] > longest)
            longest = rtt[i];
    // The oldest unanswered ping counts with its age, unless it was sent just now.
    for (size_t i = 0; i < sent; ++i) {
        if (!answered[i] && end - sentAt[i] > 50.0 && end - sentAt[i] > longest)
            longest = end - sentAt[i];
    }
    double p99 = 0.0, median = 0.0;
    if (answers) {
        qsort(rtt, answers, sizeof *rtt, compareDoubles);
        p99 = rtt[(answers * 99) / 100 < answers ? (answers * 99) / 100 : answers - 1];
        median = rtt[answers / 2];
    }
    printf("sent %zu answered %zu max_ms %.2f p99_ms %.2f median_ms %.2f\n", sent, answers, longest,
           p99, median);
    if (samples)
        fclose(samples);
    XCloseDisplay(dpy);
    return answers ? 0 : 3;
}
