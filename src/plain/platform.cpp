/*
 * A system with no part of its own: the library does everything, and the
 * animation's moments pass without anything added (platform.h).
 */

#include "platform.h"

void platform_before_start() {}
void platform_started() {}
int platform_unserved_depth() { return 0; }
void platform_mode_set() {}
void platform_picture_read() {}
void platform_frame_presented() {}
void platform_pause_begins() {}
void platform_pause_ends() {}
void platform_scenes_over() {}
void platform_message_begins() {}
void platform_message_ends() {}
bool platform_display_failed() { return false; }
