/*
 * A picture read once, checked, and loaded from memory (load_picture.h).
 * The top floor of the pictures: the file read here, its bytes to the check
 * (bmp_check.h), the form it says to bmp_library_form.h, the result to the
 * library; nothing below calls back up.
 *
 * The check and the library read the same bytes: the file is opened once,
 * read whole into memory, and the library's BMP reader is handed those
 * bytes (or the Windows 3.x form of them) through a packfile of its own
 * kind. A file larger than any picture let through is refused by its size
 * before it is read.
 *
 * A name that is not a regular file (a named pipe, a socket, a device, a
 * folder) is refused before anything is read: the open does not wait for a
 * pipe's writer, and nothing reads from a device that never ends.
 *
 * open, fstat and read only, so that it builds wherever the program does.
 */

#include "load_picture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "bmp_check.h"
#include "bmp_library_form.h"
#include "refusal.h"

namespace {

const char *const NO_MEMORY = "not enough memory to read it";

/* What a name that is not a regular file stands for, or NULL for a regular file. */
const char *not_a_file(const struct stat &st)
{
   if (S_ISREG(st.st_mode))
      return NULL;
   if (S_ISDIR(st.st_mode))
      return "a folder, not a picture file";
#ifdef S_ISFIFO
   if (S_ISFIFO(st.st_mode))
      return "a named pipe, not a picture file";
#endif
#ifdef S_ISSOCK
   if (S_ISSOCK(st.st_mode))
      return "a socket, not a picture file";
#endif
#ifdef S_ISBLK
   if (S_ISBLK(st.st_mode))
      return "a device, not a picture file";
#endif
   if (S_ISCHR(st.st_mode))
      return "a device, not a picture file";
   return "not a picture file";
}

/* Reads the whole file into memory from malloc; NULL with the reason in *refused. */
unsigned char *read_file(const char *name, size_t *size, const char **refused)
{
   /* Without O_NONBLOCK the open of a named pipe waits for a writer; on a
    * regular file the flag changes nothing. */
   int flags = O_RDONLY;
#ifdef O_NONBLOCK
   flags |= O_NONBLOCK;
#endif
#ifdef O_BINARY
   flags |= O_BINARY;
#endif
   struct stat st;
   int fd = open(name, flags);
   if (fd < 0) {
      /* A socket cannot be opened at all: say what it is rather than why. */
      int error = errno;
      if (stat(name, &st) == 0 && not_a_file(st))
         *refused = not_a_file(st);
      else
         *refused = bmp_refusal("cannot be opened (%s)", strerror(error));
      return NULL;
   }
   *refused = NULL;
   if (fstat(fd, &st) != 0)
      *refused = bmp_refusal("cannot be opened (%s)", strerror(errno));
   else if (const char *kind = not_a_file(st))
      *refused = kind;
   else if (st.st_size > BMP_MAX_FILE)
      *refused = bmp_refusal("%lld bytes is larger than any picture the player shows (at most %ld bytes): "
                        "the file is damaged, or not a picture for the animation",
                        static_cast<long long>(st.st_size), BMP_MAX_FILE);
   if (*refused) {
      close(fd);
      return NULL;
   }

   /* The bytes fstat counted; a file written meanwhile is read as far as that. */
   size_t wanted = static_cast<size_t>(st.st_size), got = 0;
   unsigned char *data = static_cast<unsigned char *>(malloc(wanted ? wanted : 1));
   if (!data)
      *refused = NO_MEMORY;
   while (data && got < wanted) {
      unsigned chunk = wanted - got < (1U << 20) ? static_cast<unsigned>(wanted - got) : 1U << 20;
      long n = read(fd, data + got, chunk);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         *refused = bmp_refusal("cannot be read (%s)", strerror(errno));
      if (n <= 0)
         break;
      got += static_cast<size_t>(n);
   }
   close(fd);
   if (*refused) {
      free(data);
      return NULL;
   }
   *size = got;
   return data;
}

/* A packfile reading from memory, for the library's reader. */
struct Memory {
   const unsigned char *data;
   size_t size, at;
};

int memory_fclose(void *) { return 0; }

int memory_getc(void *userdata)
{
   Memory *m = static_cast<Memory *>(userdata);
   return m->at < m->size ? m->data[m->at++] : EOF;
}

int memory_ungetc(int c, void *userdata)
{
   Memory *m = static_cast<Memory *>(userdata);
   if (m->at == 0)
      return EOF;
   m->at--;
   return c;
}

long memory_fread(void *p, long n, void *userdata)
{
   Memory *m = static_cast<Memory *>(userdata);
   size_t count = static_cast<size_t>(n) < m->size - m->at ? static_cast<size_t>(n) : m->size - m->at;
   memcpy(p, m->data + m->at, count);
   m->at += count;
   return static_cast<long>(count);
}

int memory_putc(int, void *) { return EOF; }

long memory_fwrite(AL_CONST void *, long, void *) { return 0; }

int memory_fseek(void *userdata, int offset)
{
   Memory *m = static_cast<Memory *>(userdata);
   if (offset < 0 || static_cast<size_t>(offset) > m->size - m->at)
      return -1;
   m->at += static_cast<size_t>(offset);
   return 0;
}

int memory_feof(void *userdata)
{
   Memory *m = static_cast<Memory *>(userdata);
   return m->at >= m->size;
}

int memory_ferror(void *) { return 0; }

const PACKFILE_VTABLE MEMORY_VTABLE = {
   memory_fclose, memory_getc, memory_ungetc, memory_fread,
   memory_putc, memory_fwrite, memory_fseek, memory_feof, memory_ferror,
};

}  // namespace

BITMAP *load_picture_bytes(const unsigned char *data, size_t size, RGB *pal, const char **refused)
{
   BmpForm form;
   if ((*refused = bmp_check(data, size, &form)))
      return NULL;

   unsigned char *rewritten = NULL;
   if (form.kind != BmpForm::AS_IS) {
      rewritten = bmp_library_form(data, form, &size);
      if (!rewritten) {
         *refused = NO_MEMORY;
         return NULL;
      }
      data = rewritten;
   }
   Memory memory = { data, size, 0 };
   BITMAP *bmp = NULL;
   if (PACKFILE *f = pack_fopen_vtable(&MEMORY_VTABLE, &memory)) {
      bmp = load_bmp_pf(f, pal);
      pack_fclose(f);
   }
   free(rewritten);
   if (!bmp)
      *refused = "the graphics library could not load it";
   return bmp;
}

BITMAP *load_picture(const char *name, RGB *pal, const char **refused)
{
   size_t size;
   unsigned char *data = read_file(name, &size, refused);
   if (!data)
      return NULL;
   BITMAP *bmp = load_picture_bytes(data, size, pal, refused);
   free(data);
   return bmp;
}
