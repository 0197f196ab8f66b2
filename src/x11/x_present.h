/*
 * Sending a presented frame to the X server at once.
 */

#ifndef X_PRESENT_H
#define X_PRESENT_H

/* Pushes the frame just copied to the screen out to the X server. */
void send_frame_to_x();

#endif
