#pragma once
/* Displays, the pointer, window bounds and the overlay window's pointer
 * handling. Every rectangle and point handed out is in the top-left global
 * space (origin at the primary display's top-left corner, y down), in points.
 *
 * The display cache is written on the event-loop thread and read from any
 * thread; the work-area and overlay functions run on the event-loop thread. */

#include <stddef.h>
#include <stdint.h>

#include "quendle/native/qn_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One display; the default record is all zeros. */
typedef struct QnScreen {
    uint32_t id; /* the screen's "NSScreenNumber", 0 when absent */
    double x, y, w, h;
    double area_x, area_y, area_w, area_h; /* the visible frame */
} QnScreen;

/* A display's usable area and its id (carried as a double). */
typedef struct WorkArea {
    double x, y, w, h;
    double id;
} WorkArea;

/* Once per process: fills the display cache and refreshes it on every
 * display-configuration change. */
void qn_screens_start_monitoring(void);
/* Rebuilds the display cache; event-loop thread only. */
void qn_refresh_screens_on_main(void);
/* Copies up to `max` records; returns how many. Refreshes first on the
 * event-loop thread; elsewhere reads the cached copy. */
size_t qn_screens(QnScreen* out, size_t max);
/* 1 with the pointer position, 0 when it cannot be read. */
int32_t qn_mouse_location(double* x, double* y);
/* 1 with the window's bounds, 0 for window 0 or a window that is not found. */
int32_t qn_window_bounds(uint32_t window, double* x, double* y, double* w, double* h);
/* The usable area of the target window's display, else the pointer's, else
 * the first one; always fills `out`. */
void qn_overlay_work_area(int32_t pid, uint32_t window, WorkArea* out);
/* 1 with the display's usable area, 0 with `out` untouched. */
int32_t qn_overlay_screen_work_area(WorkArea* out, double display_id);

/* 1 with the primary display's backing scale factor, 0 without a display. */
int32_t qn_primary_scale_factor(double* scale);

/* `window` is the opaque handle the shell gives out for the overlay window,
 * held weakly. Compact: click-through outside the capsule and notice shapes,
 * checked every 16 ms; not compact: the window takes every click. */
void qn_overlay_configure(uint64_t window, int32_t compact, double capsule_width,
                          double notice_height, double notice_width);
/* Whether a point in window space (origin bottom-left, y up) is on the
 * capsule or the notice of a window `window_width` wide. */
int32_t qn_overlay_hit_shape(double window_width, double capsule_width, double notice_height,
                             double notice_width, double x, double y);
int32_t qn_rounded_hit(double x, double y, double w, double h, double radius, double px, double py);
/* The pointer is over the capsule or its notice (last tick). */
int32_t qn_overlay_is_hovered(void);

#ifdef __cplusplus
}
#endif
