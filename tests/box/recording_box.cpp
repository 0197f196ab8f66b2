/*
 * A stand-in for xmessage, for the tests: it records what the program gave
 * its box, as a compiled box really gets it, and closes as with its button
 * (status 101). A shell script would not do: it keeps one of two variables
 * of the same name, and opens descriptors of its own.
 *
 * Into the file named by ANIM_TEST_BOX: its arguments, each ending in a NUL,
 * then the character set of its locale after setlocale(LC_ALL, ""), as
 * xmessage's own setlocale gives it, and a newline. Beside it,
 * ANIM_TEST_BOX.env: its locale variables (LC_*, LANG), one a line, sorted,
 * each as many times as it stands in the environment; and ANIM_TEST_BOX.fds:
 * the descriptors it was started with, one a line, "<number> <what it is>".
 * With ANIM_TEST_BOX_HOLD, it stays open, as a box the user reads, until a
 * file of that name exists (a minute at most).
 *
 * Like the real box, it shows only on the display it is given: one that
 * cannot be opened ends it with status 1, recording nothing.
 */

#include <X11/Xlib.h>
#include <dirent.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

static bool locale_variable(const char *entry)
{
   return strncmp(entry, "LC_", 3) == 0 || strncmp(entry, "LANG=", 5) == 0;
}

/* The descriptors open now, but the one that reads their folder. */
static std::vector<std::string> descriptors()
{
   std::vector<std::string> out;
   DIR *dir = opendir("/proc/self/fd");
   if (!dir)
      return out;
   while (dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(dir))
         continue;
      char target[4096];
      ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
      target[n > 0 ? n : 0] = '\0';
      out.push_back(std::string(e->d_name) + " " + target);
   }
   closedir(dir);
   return out;
}

static bool write_lines(const std::string &path, std::vector<std::string> lines)
{
   std::sort(lines.begin(), lines.end());
   FILE *f = fopen(path.c_str(), "w");
   if (!f)
      return false;
   for (const std::string &line : lines)
      fprintf(f, "%s\n", line.c_str());
   return fclose(f) == 0;
}

int main(int argc, char **argv)
{
   /* First, before anything of this program's own is opened. */
   std::vector<std::string> fds = descriptors();
   const char *record = getenv("ANIM_TEST_BOX");
   if (!record)
      return 2;
   Display *display = XOpenDisplay(NULL);
   if (!display)
      return 1;

   std::vector<std::string> variables;
   for (char **e = environ; *e; e++)
      if (locale_variable(*e))
         variables.push_back(*e);

   setlocale(LC_ALL, "");
   FILE *f = fopen(record, "wb");
   if (!f)
      return 2;
   for (int i = 1; i < argc; i++)
      fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
   fprintf(f, "%s\n", nl_langinfo(CODESET));
   if (fclose(f) != 0)
      return 2;
   std::string base = record;
   if (!write_lines(base + ".env", variables) || !write_lines(base + ".fds", fds))
      return 2;
   if (const char *hold = getenv("ANIM_TEST_BOX_HOLD"))
      for (int i = 0; i < 3000 && access(hold, F_OK) != 0; i++)
         usleep(20000);
   XCloseDisplay(display);
   return 101;
}
