/*
 * A folder's name as a message shows it: in double quotes, safe on any
 * terminal, and with its bytes still told one from another. Beside
 * platform.h, whose working_folder() promises this form: posix/ and
 * windows/ both keep the promise through it, and the pictures' failure
 * message only reads the form (pictures/load_failures.cpp).
 */

#ifndef SHOWN_NAME_H
#define SHOWN_NAME_H

/* The name, in double quotes, with every byte that is no UTF-8 character
 * and every byte of a control character (C0, DEL, C1) or of a character
 * that draws nothing or looks like a space yet is none (a no-break space,
 * a zero-width one; escaped_characters.h says which) escaped as \xe9,
 * and a backslash shown as \\. Where the backslash is the system's folder
 * separator (backslash_separates) it stands as it is, and the escape is
 * <e9>, a '<' escaped too. In memory from malloc; NULL when there is no
 * memory for it. */
char *shown_name(const char *name, bool backslash_separates);

#endif
