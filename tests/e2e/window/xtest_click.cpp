// A real pointer click through the X server's input (the XTEST extension). Kept apart from the
// window test itself: the X11 headers define macros (Success, None, Bool…) that clash with
// the HTTP library's names.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// The pointer then rests at (away_x, away_y), so that no tooltip of the clicked button stays
// open over the next one.
void xtest_click(int x, int y, int away_x, int away_y) {
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XTestFakeMotionEvent(display, -1, away_x, away_y, CurrentTime);
  XFlush(display);
}
