/*
 * The full path of the working folder, where the pictures are looked for,
 * for messages: in UTF-8, the library's text format, on every system.
 */

#ifndef WORKING_FOLDER_H
#define WORKING_FOLDER_H

/* The path in double quotes, or words saying why it cannot be told, in
 * memory from malloc for the caller to free; NULL when there is no memory
 * for it. */
char *working_folder();

#endif
