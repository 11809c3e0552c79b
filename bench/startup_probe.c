/* Watches a region of the X root window for the splash page's logo, for the start-up benchmark
 * (bench/startup_bench.py).
 *
 *   startup_probe X Y WIDTH HEIGHT [TIMEOUT_S]
 *
 * Prints "ready" once connected, then "visible T" when at least MIN_PIXELS pixels of the region
 * are logo blue (blue over red by THRESHOLD or more: the logo at about 15% opacity over the dark
 * page, which neither an unpainted white or grey window nor the page's own background is), and
 * "gone T" when none are left after that for GONE_S (the page has faded out; a single frame
 * without the logo, as a compositor may show while it switches modes, does not count). T, the
 * time of the poll that saw the change first, is CLOCK_MONOTONIC in
 * seconds, the clock of Python's time.monotonic(). Polls every 4 ms; exits after "gone" or the
 * timeout. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

enum { MIN_PIXELS = 20, THRESHOLD = 24 };
static const double GONE_S = 0.15;

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int logo_pixels(Display* display, Window root, int x, int y, int width, int height)
{
    XImage* image = XGetImage(display, root, x, y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    int count = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            int red = (int)((pixel & image->red_mask) >> 16);
            int blue = (int)(pixel & image->blue_mask);
            if (blue - red >= THRESHOLD)
                ++count;
        }
    }
    XDestroyImage(image);
    return count;
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: startup_probe X Y WIDTH HEIGHT [TIMEOUT_S]\n");
        return 2;
    }
    int x = atoi(argv[1]), y = atoi(argv[2]), width = atoi(argv[3]), height = atoi(argv[4]);
    double timeout = argc > 5 ? atof(argv[5]) : 30.0;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "startup_probe: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    printf("ready\n");
    fflush(stdout);

    double deadline = now() + timeout;
    int seen = 0;
    double empty_since = 0;
    struct timespec pause = { 0, 4 * 1000 * 1000 };
    while (now() < deadline) {
        double at = now();
        int count = logo_pixels(display, root, x, y, width, height);
        if (!seen && count >= MIN_PIXELS) {
            seen = 1;
            printf("visible %.6f\n", at);
            fflush(stdout);
        } else if (seen && count > 0) {
            empty_since = 0;
        } else if (seen && !empty_since) {
            empty_since = at;
        } else if (seen && at - empty_since >= GONE_S) {
            printf("gone %.6f\n", empty_since);
            fflush(stdout);
            break;
        }
        nanosleep(&pause, NULL);
    }
    XCloseDisplay(display);
    return 0;
}
