/*
 * The check of a picture file before the graphics library loads it.
 *
 * The library's BMP reader trusts the file: it multiplies sizes in 32 bits,
 * writes RLE runs without bounds checks, skips up to the pixel data one byte
 * at a time, reads on past the end of the file and loads nonsense without a
 * word. So the check reads the file the way the reader will and lets through
 * only what the reader handles correctly: a bottom-up picture with the 40-byte
 * Windows 3 header or the 12-byte OS/2 one, at 1, 4, 8, 16, 24 or 32 bits a
 * pixel, uncompressed, RLE8, RLE4 or in the bitfield layouts the reader knows,
 * every byte it will read inside the file, every pixel it will write inside
 * the picture, every colour it will look up inside the colour table.
 *
 * A name that is not a regular file (a named pipe, a socket, a device, a
 * folder) is refused before anything is read: the open does not wait for a
 * pipe's writer, and nothing reads from a device that never ends.
 *
 * open, fstat and stdio only, so that it builds wherever the program does.
 */

#include "bmp_check.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

char reason[256];

const char *refuse(const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   vsnprintf(reason, sizeof reason, format, ap);
   va_end(ap);
   return reason;
}

const char *const CUT_SHORT_RLE = "its RLE data ends before the end-of-picture code: the file is damaged";
const char *const RLE_PAST_ROW = "an RLE run goes past the end of a row: save it uncompressed";

/* Little-endian reads; a read past the end of the file sets short_read. */
struct Reader {
   FILE *f;
   bool short_read;

   unsigned byte()
   {
      /* An RLE picture is checked a byte at a time: without the stream's lock
       * on every byte that takes half as long. No other thread reads it. */
#ifdef _WIN32
      int c = getc(f);
#else
      int c = getc_unlocked(f);
#endif
      if (c == EOF) {
         short_read = true;
         return 0;
      }
      return static_cast<unsigned>(c);
   }

   unsigned long u16()
   {
      unsigned long low = byte();
      return low | static_cast<unsigned long>(byte()) << 8;
   }

   unsigned long u32()
   {
      unsigned long low = u16();
      return low | u16() << 16;
   }

   long long s32()
   {
      long long v = static_cast<long long>(u32());
      return v >= 0x80000000LL ? v - 0x100000000LL : v;
   }
};

const char *bad_colour(unsigned index, unsigned colours)
{
   return refuse("a pixel uses colour %u, but the colour table holds only %u: the file is damaged",
                 index, colours);
}

/* Pixel x of an uncompressed row of 1, 4 or 8 bits a pixel. */
unsigned pixel(const unsigned char *row, long long x, unsigned bits)
{
   if (bits == 8)
      return row[x];
   if (bits == 4)
      return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
   return (row[x / 8] >> (7 - x % 8)) & 1;
}

/* A row of the widest picture let through at 8 bits a pixel, the most that check_colours reads. */
unsigned char row_buffer[(BMP_MAX_SIDE * 8 + 31) / 32 * 4];

/* Uncompressed paletted rows with a short colour table: every pixel's colour must be in it. */
const char *check_colours(FILE *f, long long width, long long height, long long row_bytes,
                          unsigned bits, unsigned colours)
{
   size_t size = static_cast<size_t>(row_bytes);
   for (long long y = 0; y < height; y++) {
      if (fread(row_buffer, 1, size, f) != size)
         return "the file cannot be read to its end";
      for (long long x = 0; x < width; x++)
         if (pixel(row_buffer, x, bits) >= colours)
            return bad_colour(pixel(row_buffer, x, bits), colours);
   }
   return NULL;
}

/* Walks RLE8 or RLE4 data as the library decodes it, bottom row first. */
const char *walk_rle(Reader &r, long long width, long long height, unsigned bits, unsigned colours)
{
   long long x = 0, y = height - 1;

   for (;;) {
      unsigned count = r.byte(), code = r.byte();
      if (r.short_read)
         return CUT_SHORT_RLE;

      if (count > 0) {
         /* count pixels of one colour, or in RLE4 of two colours in turn */
         if (x + count > width)
            return RLE_PAST_ROW;
         unsigned first = bits == 8 ? code : code >> 4;
         unsigned second = bits == 8 ? code : code & 15;
         if (first >= colours)
            return bad_colour(first, colours);
         if (count > 1 && second >= colours)
            return bad_colour(second, colours);
         x += count;
      }
      else if (code == 0) {
         /* end of the row; the row after the top one ends the picture */
         x = 0;
         if (--y < 0)
            return NULL;
      }
      else if (code == 1) {
         return NULL;
      }
      else if (code == 2) {
         /* a jump right and up; the pixels jumped over keep colour 0 */
         unsigned right = r.byte(), up = r.byte();
         if (r.short_read)
            return CUT_SHORT_RLE;
         x += right;
         y -= up;
         if (x > width || y < 0)
            return "an RLE jump leaves the picture: the file is damaged";
      }
      else {
         /* code pixels stored as they are, padded to a 16-bit boundary */
         if (x + code > width)
            return RLE_PAST_ROW;
         unsigned stored = bits == 8 ? (code + 1) / 2 * 2 : (code + 3) / 4 * 2;
         for (unsigned i = 0; i < stored; i++) {
            unsigned b = r.byte();
            unsigned first = bits == 8 ? b : b >> 4;
            unsigned pixels_here = bits == 8 ? 1 : 2;
            if (i * pixels_here < code && first >= colours)
               return bad_colour(first, colours);
            if (bits == 4 && i * 2 + 1 < code && (b & 15) >= colours)
               return bad_colour(b & 15, colours);
         }
         if (r.short_read)
            return CUT_SHORT_RLE;
         x += code;
      }
   }
}

const char *check(FILE *f, long long file_size)
{
   Reader r = { f, false };

   if (file_size == 0)
      return "the file is empty";
   if (r.u16() != 0x4D42 || r.short_read)
      return "not a BMP file";

   /* The file header: the library reads only the offset of the pixel data. */
   r.u32();
   r.u32();
   long long offset = static_cast<long long>(r.u32());
   unsigned long header = r.u32();
   if (r.short_read)
      return "the file is cut short inside its header";

   bool os2 = header == 12;
   if (header == 108 || header == 124)
      return refuse("a newer kind of BMP (%lu-byte header) that the graphics library cannot read: "
                    "save it as a Windows 3.x BMP, with the 40-byte header", header);
   if (header != 40 && !os2)
      return refuse("a kind of BMP (%lu-byte header) that the graphics library cannot read: "
                    "save it as a Windows 3.x BMP", header);

   long long width, height;
   unsigned bits;
   unsigned long compression = 0, colours_used = 0;
   if (os2) {
      width = static_cast<long long>(r.u16());
      height = static_cast<long long>(r.u16());
      r.u16();                         /* planes */
      bits = static_cast<unsigned>(r.u16());
   }
   else {
      width = r.s32();
      height = r.s32();
      r.u16();                         /* planes */
      bits = static_cast<unsigned>(r.u16());
      compression = r.u32();
      r.u32();                         /* size of the pixel data */
      r.u32();                         /* resolution */
      r.u32();
      colours_used = r.u32();
      r.u32();                         /* important colours */
   }
   if (r.short_read)
      return "the file is cut short inside its header";
   long long headers_end = 14 + static_cast<long long>(header);

   if (height < 0)
      return "a top-down BMP, which the graphics library cannot read: save it bottom-up, the usual row order";
   if (width <= 0 || height == 0)
      return refuse("a picture of %lld x %lld pixels has no pixels: the file is damaged", width, height);
   if (width > BMP_MAX_SIDE || height > BMP_MAX_SIDE || width * height > BMP_MAX_PIXELS)
      return refuse("%lld x %lld pixels is too large: at most %ld on a side and %ld pixels in all",
                    width, height, BMP_MAX_SIDE, BMP_MAX_PIXELS);

   bool known_depth = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                      (!os2 && (bits == 16 || bits == 32));
   if (!known_depth && os2 && (bits == 16 || bits == 32))
      return refuse("%u bits a pixel with the OS/2 header: save it as a Windows 3.x BMP", bits);
   if (!known_depth)
      return refuse("%u bits a pixel, which the graphics library cannot read: save it as a 24-bit BMP", bits);

   switch (compression) {
      case 0:
         break;
      case 1:
         if (bits != 8)
            return refuse("RLE8 compression at %u bits a pixel: the file is damaged", bits);
         break;
      case 2:
         if (bits != 4)
            return refuse("RLE4 compression at %u bits a pixel: the file is damaged", bits);
         break;
      case 3:
         if (bits != 16 && bits != 32)
            return refuse("colour masks at %u bits a pixel: the file is damaged", bits);
         break;
      case 4:
         return "a JPEG picture inside a BMP file: save it as an uncompressed BMP";
      case 5:
         return "a PNG picture inside a BMP file: save it as an uncompressed BMP";
      default:
         return refuse("compression %lu, which the graphics library cannot read: "
                       "save it as an uncompressed BMP", compression);
   }

   if (compression == 3) {
      /* The library takes the pixels to follow the masks straight after the header. */
      unsigned long red = r.u32(), green = r.u32(), blue = r.u32();
      if (r.short_read)
         return "its colour masks are missing: save it as a 24-bit BMP";
      bool known = bits == 16 ? blue == 0x1F && ((red == 0x7C00 && green == 0x3E0) ||
                                                 (red == 0xF800 && green == 0x7E0))
                              : red == 0xFF0000 && green == 0xFF00 && blue == 0xFF;
      if (!known)
         return refuse("%u-bit colour masks %lx-%lx-%lx, which the graphics library cannot read: "
                       "save it as a 24-bit BMP", bits, red, green, blue);
      if (offset != headers_end + 12)
         return "its pixel data does not follow its colour masks: save it as a 24-bit BMP";
   }

   if (offset < headers_end)
      return "its pixel data would start inside its header: the file is damaged";
   if (offset >= file_size)
      return "its pixel data would start past the end of the file: the file is cut short";

   /* The library reads as many colours as fit before the pixel data, up to 256;
    * the file declares how many of them are meant. */
   unsigned colours = 0;
   if (bits <= 8) {
      long long table = offset - headers_end;
      long long read = os2 ? table / 3 : table / 4 + (table % 4 == 3);
      unsigned long declared = colours_used ? colours_used : 1UL << bits;
      if (declared > (1UL << bits))
         declared = 1UL << bits;
      colours = static_cast<unsigned>(read < static_cast<long long>(declared) ? read : declared);
      if (colours == 0)
         return "a picture of 1, 4 or 8 bits a pixel without its colour table: the file is damaged";
   }

   if (fseek(f, static_cast<long>(offset), SEEK_SET) != 0)
      return "the file cannot be read to its end";

   if (compression == 1 || compression == 2)
      return walk_rle(r, width, height, bits, colours);

   long long row_bytes = (width * bits + 31) / 32 * 4;
   long long data_bytes = row_bytes * height;
   if (offset + data_bytes > file_size)
      return refuse("its pixel data is cut short (%lld of %lld bytes): the file is damaged",
                    file_size - offset, data_bytes);
   if (bits <= 8 && colours < (1U << bits))
      return check_colours(f, width, height, row_bytes, bits, colours);
   return NULL;
}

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

}  // namespace

const char *bmp_check(const char *path)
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
   int fd = open(path, flags);
   struct stat st;
   if (fd < 0) {
      /* A socket cannot be opened at all: say what it is rather than why. */
      int error = errno;
      if (stat(path, &st) == 0)
         if (const char *kind = not_a_file(st))
            return kind;
      return refuse("cannot be opened (%s)", strerror(error));
   }
   if (fstat(fd, &st) != 0) {
      int error = errno;
      close(fd);
      return refuse("cannot be opened (%s)", strerror(error));
   }
   if (const char *kind = not_a_file(st)) {
      close(fd);
      return kind;
   }
   FILE *f = fdopen(fd, "rb");
   if (!f) {
      int error = errno;
      close(fd);
      return refuse("cannot be opened (%s)", strerror(error));
   }

   const char *result;
   /* The check seeks with the stream's long offsets. */
   if (st.st_size > LONG_MAX)
      result = "cannot be read: too large for a picture";
   else {
      errno = 0;
      result = check(f, st.st_size);
      if (ferror(f))
         result = refuse("cannot be read (%s)", strerror(errno ? errno : EIO));
   }
   fclose(f);
   return result;
}
