/*
 * The message box under X, showing the text as it is written.
 */

#ifndef MESSAGE_BOX_H
#define MESSAGE_BOX_H

/* From now on the library's messages are shown in UTF-8, in the box and,
 * when no box can be shown, on standard error. */
void show_messages_as_written();

#endif
