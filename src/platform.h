/*
 * What the animation asks of the system it runs on, and the moments at
 * which that system joins in. Each system's part lives in a folder of its
 * own (x11/ with posix/ under X, windows/, and plain/ for any other), and
 * the build takes one of them; main.cpp calls these and knows nothing else
 * of the system.
 */

#ifndef PLATFORM_H
#define PLATFORM_H

/* Before the library starts. */
void platform_before_start();

/* Once the library has started, before anything else is asked of it. */
void platform_started();

/* Before a mode is tried: 0 when the library can draw into the screen's
 * colours, or else the screen's depth in bits, to be refused by it. */
int platform_unserved_depth();

/* Once a mode is set, before its first frame. */
void platform_mode_set();

/* Once a picture has been read, whether or not it loaded. */
void platform_picture_read();

/* After a frame has been copied to the screen. */
void platform_frame_presented();

/* Around every pause of the scenes. */
void platform_pause_begins();
void platform_pause_ends();

/* After the last scene's last pause. */
void platform_scenes_over();

/* Around a message to the user; the run ends after it. */
void platform_message_begins();
void platform_message_ends();

/* After the library has shut down: true when the display failed the run. */
bool platform_display_failed();

/* The working folder's full path in UTF-8, as a message shows it: in double
 * quotes, or words saying why it cannot be told. In memory from malloc for
 * the caller to free; NULL when there is no memory for it. */
char *working_folder();

#endif
