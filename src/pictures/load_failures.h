/*
 * The pictures that could not be loaded, each with its reason, and the one
 * message that names them and the folder they were looked for in. Beside
 * load_picture.h, not above it: main.cpp passes it the reasons, and it asks
 * the platform (platform.h) only for the folder's name.
 */

#ifndef LOAD_FAILURES_H
#define LOAD_FAILURES_H

/* Notes that the picture could not be loaded, and why. */
void add_failure(const char *name, const char *reason);

/* True once a picture has failed. */
bool any_failed();

/* The message naming the working folder and every picture that failed, in
 * memory from malloc for the caller to free; NULL when there is no memory
 * for it. */
char *failed_message();

#endif
