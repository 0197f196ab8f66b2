/*
 * The message naming the pictures that could not be loaded, as the Windows
 * programs make it for their box, written to standard output: Wine's trace,
 * from which the tests read a box, keeps only its first few hundred
 * characters, and a shortened folder's name is longer.
 *
 *   failed_message.exe    (in the folder to be named)
 */

#include <cstdio>
#include <cstdlib>

#include "pictures/load_failures.h"

int main()
{
   add_failure("main.bmp", "cannot be opened (No such file or directory)");
   char *text = failed_message();
   if (!text)
      return 1;
   fputs(text, stdout);
   free(text);
   return 0;
}
