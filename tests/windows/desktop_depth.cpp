/*
 * Prints the desktop's colour depth as Windows reports it to a program,
 * asked as the library asks it: the screen's bits per pixel.  The tests
 * start it where they start a program, to know what that program is told.
 */

#include <windows.h>
#include <cstdio>

int main()
{
   HDC dc = GetDC(NULL);
   if (!dc)
      return 1;
   int depth = GetDeviceCaps(dc, BITSPIXEL);
   ReleaseDC(NULL, dc);
   printf("%d\n", depth);
   return 0;
}
