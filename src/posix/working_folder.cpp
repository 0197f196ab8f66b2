/*
 * The working folder's full path, as a message shows it (platform.h): its
 * bytes as getcwd gives them, shown as shown_name.h says.
 */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform.h"
#include "shown_name.h"

char *working_folder()
{
   char *name = getcwd(NULL, 0);
   if (!name) {
      char why[256];
      snprintf(why, sizeof why, "(its name cannot be read: %s)", strerror(errno));
      return strdup(why);
   }
   char *text = shown_name(name, false);
   free(name);
   return text;
}
