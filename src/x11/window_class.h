/*
 * Under X: the name, class and icon of the program's window, by which docks
 * and task bars match it to its menu entry.
 */

#ifndef WINDOW_CLASS_H
#define WINDOW_CLASS_H

/* Before the library starts (it creates the window then): the window's
 * WM_CLASS becomes the program's name, and its icon the project's. */
void name_the_window();

/* After the mode is set: the window shown, the full-screen one too, gets the
 * same class and the icon in the form today's desktops read (_NET_WM_ICON). */
void label_the_shown_window();

#endif
