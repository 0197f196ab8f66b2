/*
 * What the project's LD_PRELOAD layers share (tests/capture/capture.cpp,
 * bench/xpresent.cpp): the real function a layer stands in front of, and the
 * clock of its log. A log's first line gives the clock's start as an absolute
 * CLOCK_MONOTONIC value ("0 monotonic_start_ns <n>"); every later line starts
 * with the microseconds since then.
 *
 * Only the run's program logs. The processes it starts (the full screen's
 * keeper, the message box) inherit its environment, and a layer with it;
 * their log's first line would move the run's clock. The first process to
 * load a layer names itself in ANIM_LAYER_PROGRAM; a layer in any other
 * opens no log, and stands in front of nothing.
 *
 * Each layer includes it once; nothing here is seen outside the layer.
 */

#ifndef PRELOAD_LAYER_H
#define PRELOAD_LAYER_H

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

timespec start_time;

/* Writes one whole line: with O_APPEND one write(2) lands in one piece, after
   whatever any other thread or process of the run has written. */
void write_line(int log, const char *line, size_t length)
{
   while (length > 0) {
      ssize_t n = write(log, line, length);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return;
      line += n;
      length -= n;
   }
}

bool in_runs_program;

/* Before the program's main, while it has one thread to change its environment. */
__attribute__((constructor)) void find_the_runs_program()
{
   char pid[24];
   snprintf(pid, sizeof pid, "%ld", static_cast<long>(getpid()));
   const char *named = getenv("ANIM_LAYER_PROGRAM");
   in_runs_program = !named || strcmp(named, pid) == 0;
   if (!named)
      setenv("ANIM_LAYER_PROGRAM", pid, 1);
}

/* Starts the clock and opens the log named by path (-1 when there is none,
   cannot be opened, or a process the program started); a log opened writes
   its first line. Its descriptor is not inherited. */
int start_log(const char *path)
{
   clock_gettime(CLOCK_MONOTONIC, &start_time);
   if (!path || !in_runs_program)
      return -1;
   int log = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
   if (log < 0)
      return -1;
   char line[64];
   int n = snprintf(line, sizeof line, "0 monotonic_start_ns %lld\n",
                    start_time.tv_sec * 1000000000LL + start_time.tv_nsec);
   write_line(log, line, n);
   return log;
}

long long since_start_us()
{
   timespec now;
   clock_gettime(CLOCK_MONOTONIC, &now);
   return (now.tv_sec - start_time.tv_sec) * 1000000LL + (now.tv_nsec - start_time.tv_nsec) / 1000;
}

/* One line "<us> <event>", made whole first and written in one call: the X
   error handler logs from the library's input thread while the main thread
   logs its pauses, and the program may leave through exit(), _exit() or a
   signal at any moment. A line too long for the stack goes through the heap. */
void write_event(int log, const char *fmt, va_list ap)
{
   char small[1024];
   int head = snprintf(small, sizeof small, "%lld ", since_start_us());
   va_list again;
   va_copy(again, ap);
   int body = vsnprintf(small + head, sizeof small - head, fmt, ap);
   if (body < 0) {
      va_end(again);
      return;
   }
   size_t length = head + body + 1;
   char *line = small;
   if (length >= sizeof small) {
      line = static_cast<char *>(malloc(length + 1));
      if (!line) {
         va_end(again);
         return;
      }
      memcpy(line, small, head);
      vsnprintf(line + head, length - head, fmt, again);
   }
   va_end(again);
   line[length - 1] = '\n';
   write_line(log, line, length);
   if (line != small)
      free(line);
}

/* The function of that name in the libraries loaded after the layer. */
template <typename F> F real(const char *name)
{
   void *fn = dlsym(RTLD_NEXT, name);
   if (!fn) {
      fprintf(stderr, "LD_PRELOAD layer: no %s in the libraries after it\n", name);
      abort();
   }
   return reinterpret_cast<F>(fn);
}

}  // namespace

#endif
