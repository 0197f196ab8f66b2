/*
 * The message box under X (message_box.h).
 *
 * The library shows a message with xmessage, but first turns the text into
 * ASCII, a '^' for every letter beyond it, and prints it so converted (on
 * standard output) when no box can be shown: a folder named in any script
 * but English comes out mangled. This shows the same box with the text as
 * it is, through xmessage's international mode, which draws UTF-8 when its
 * locale is UTF-8; and when no box can be shown, the text goes to standard
 * error, the errors' stream, unchanged.
 */

#include "message_box.h"

#include <allegro.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

extern char **environ;

/* True when the locale the environment names for characters is UTF-8. */
static bool utf8_locale()
{
   const char *names[] = { "LC_ALL", "LC_CTYPE", "LANG" };
   for (const char *name : names) {
      const char *value = getenv(name);
      if (value && *value)
         return strcasestr(value, "UTF-8") || strcasestr(value, "utf8");
   }
   return false;
}

/* The box: true when it was shown and closed with its button. */
static bool shown_in_box(char *text)
{
   /* Where the environment names no UTF-8 locale, the box alone gets one. */
   static char utf8[] = "LC_ALL=C.UTF-8";
   char **env = environ;
   char **own = NULL;
   if (!utf8_locale()) {
      size_t count = 0;
      while (environ[count])
         count++;
      own = static_cast<char **>(malloc((count + 2) * sizeof *own));
      if (!own)
         return false;
      size_t kept = 0;
      for (size_t i = 0; i < count; i++)
         if (strncmp(environ[i], "LC_ALL=", 7) != 0)
            own[kept++] = environ[i];
      own[kept++] = utf8;
      own[kept] = NULL;
      env = own;
   }

   char *argv[] = { const_cast<char *>("xmessage"), const_cast<char *>("-xrm"),
                    const_cast<char *>("*international: true"), const_cast<char *>("-buttons"),
                    const_cast<char *>("OK:101"), const_cast<char *>("-default"), const_cast<char *>("OK"),
                    const_cast<char *>("-center"), text, NULL };
   pid_t pid;
   int status = 0;
   bool started = posix_spawnp(&pid, "xmessage", NULL, NULL, argv, env) == 0;
   free(own);
   if (!started)
      return false;
   while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR)
         return false;
   return WIFEXITED(status) && WEXITSTATUS(status) == 101;
}

static void show_message(const char *msg)
{
   /* xmessage takes a text that begins with '-' for an option, but not one
    * that ends in a newline; the library's own box does the same. */
   size_t length = strlen(msg);
   bool ends_line = length > 0 && msg[length - 1] == '\n';
   char *text = static_cast<char *>(malloc(length + 2));
   if (!text) {
      fputs(msg, stderr);
      return;
   }
   memcpy(text, msg, length);
   strcpy(text + length, ends_line ? "" : "\n");
   if (!shown_in_box(text))
      fputs(text, stderr);
   free(text);
}

void show_messages_as_written()
{
   system_driver->message = show_message;
}
