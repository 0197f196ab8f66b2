/*
 * The message box under X (message_box.h).
 *
 * The library shows a message with xmessage, but first turns the text into
 * ASCII, a '^' for every letter beyond it, and prints it so converted (on
 * standard output) when no box can be shown: a folder named in any script
 * but English comes out mangled. This shows the same box with the text as
 * it is, through xmessage's international mode, which draws UTF-8 when its
 * locale is UTF-8 (the user's own, or one given to the box alone); and
 * when no box can be shown, the text goes to standard error, the errors'
 * stream, unchanged.
 *
 * The box is the run's: it closes when the run ends, however it ends (a stop
 * signal, a crash, even SIGKILL), as the kernel kills it when the program
 * goes (PR_SET_PDEATHSIG, set in the box's process before it becomes
 * xmessage). Killing it from the program's own signal handler would miss
 * SIGKILL, and a box left up would then tell of a run that is over.
 */

#include "message_box.h"

#include <allegro.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "posix/signals.h"

extern char **environ;

/* True when the locale exists and gives its characters in UTF-8: judged by
 * the C library, as the box will judge it, not by the locale's name ("" is
 * the one the environment names). A name that is not installed gives none,
 * and the box would draw an empty text. */
static bool utf8_locale(const char *name)
{
   locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
   if (!locale)
      return false;
   bool utf8 = strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
   freelocale(locale);
   return utf8;
}

/* Starts the box, xmessage found along PATH, with the environment given;
 * its pid, or -1. Between fork and exec the box's process only makes calls
 * that are safe in the child of a program with threads (the library's
 * input thread), as posix_spawnp's own child does. An xmessage that cannot
 * be started ends with status 127, which no button gives. */
static pid_t start_box(char **argv, char **env)
{
   pid_t program = getpid();
   pid_t pid = fork();
   if (pid != 0)
      return pid;

   /* Gone with the program. A program that ended before this was set sends
    * no such signal, and the box is then another's child: it shows nothing. */
   if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != program)
      _exit(127);
   /* The box's own warnings (fonts the X server lacks for a script, say)
    * are not the message and would only puzzle whoever reads the terminal;
    * the box still shows. */
   int quiet = open("/dev/null", O_WRONLY);
   if (quiet < 0 || dup2(quiet, 2) < 0)
      _exit(127);
   close(quiet);
   execvpe(argv[0], argv, env);
   _exit(127);
}

/* The box: true when it was shown and closed with its button. */
static bool shown_in_box(char *text)
{
   /* Where the environment names no UTF-8 locale that exists, the box alone
    * gets one, over all the user's own settings (LC_ALL overrides every
    * other variable); where there is none at all, no box can show the text. */
   static char utf8[] = "LC_ALL=C.UTF-8";
   char **env = environ;
   char **own = NULL;
   if (!utf8_locale("")) {
      if (!utf8_locale("C.UTF-8"))
         return false;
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
   /* A stop signal that came while the message was made ends the run
    * before a box shows. */
   end_if_stopped();
   pid_t pid = start_box(argv, env);
   free(own);
   if (pid < 0)
      return false;
   /* Only waiting: a stop signal now ends the run at once. */
   int status = 0;
   begin_waiting();
   while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) {
         end_waiting();
         return false;
      }
   end_waiting();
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
   /* A launcher may have left SIGCHLD ignored, and that lasts across exec:
    * the system would then reap the box itself, and its answer could not
    * be waited for. */
   struct sigaction child = {};
   child.sa_handler = SIG_DFL;
   sigemptyset(&child.sa_mask);
   sigaction(SIGCHLD, &child, NULL);
   system_driver->message = show_message;
}
