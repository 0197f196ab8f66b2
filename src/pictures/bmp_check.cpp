/*
 * The check of a picture file's bytes before the graphics library is given
 * them (bmp_check.h): called by load_picture.cpp, it calls nothing of the
 * pictures but the reason's formatter (refusal.h).
 *
 * The library's BMP reader trusts the file: it multiplies sizes in 32 bits,
 * writes RLE runs without bounds checks, skips up to the pixel data one byte
 * at a time, reads on past the end of the file and loads nonsense without a
 * word. So the check reads the bytes the way the reader will and lets through
 * only what it can hand the reader in a form the reader handles correctly:
 * the 40-byte Windows 3.x header or the 12-byte OS/2 one as they are, and
 * the newer 52-, 56-, 108- and 124-byte headers that today's programs write,
 * which the reader does not know, behind a 40-byte header of the same
 * picture; at 1, 4, 8, 16, 24 or 32 bits a pixel, uncompressed, RLE8, RLE4
 * or with colour masks; every byte it will read inside the file, every
 * pixel it will write inside the picture, every colour it will look up
 * inside the colour table, and every pixel opaque where the file has alpha.
 */

#include "bmp_check.h"

#include <cinttypes>
#include <cstdint>
#include <cstring>

#include "refusal.h"

namespace {

const char *const CUT_SHORT_RLE = "its RLE data ends before the end-of-picture code: the file is damaged";
const char *const RLE_PAST_ROW = "an RLE run goes past the end of a row: save it uncompressed";
const char *const TRANSPARENT =
   "it has transparent pixels (an alpha channel), which the animation does not show: "
   "paint the parts to leave out in the mask colour, magenta (255, 0, 255), and save it without alpha";

/* Little-endian reads from memory; a read past the end sets short_read. */
struct Reader {
   const unsigned char *data;
   size_t size, at;
   bool short_read;

   unsigned byte()
   {
      if (at >= size) {
         short_read = true;
         return 0;
      }
      return data[at++];
   }

   uint32_t u16()
   {
      uint32_t low = byte();
      return low | static_cast<uint32_t>(byte()) << 8;
   }

   uint32_t u32()
   {
      uint32_t low = u16();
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
   return bmp_refusal("a pixel uses colour %u, but the colour table holds only %u: the file is damaged",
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

/* Uncompressed paletted rows with a short colour table: every pixel's colour must be in it. */
const char *check_colours(const unsigned char *rows, long long width, long long height,
                          long long row_bytes, unsigned bits, unsigned colours)
{
   for (long long y = 0; y < height; y++, rows += row_bytes)
      for (long long x = 0; x < width; x++)
         if (pixel(rows, x, bits) >= colours)
            return bad_colour(pixel(rows, x, bits), colours);
   return NULL;
}

/* Rows of 16 or 32 bits a pixel with an alpha mask: every pixel must be opaque. */
const char *check_opaque(const unsigned char *rows, long long width, long long height,
                         long long row_bytes, unsigned bits, uint32_t alpha)
{
   unsigned bytes = bits / 8;
   for (long long y = 0; y < height; y++, rows += row_bytes)
      for (long long x = 0; x < width; x++) {
         const unsigned char *p = rows + x * bytes;
         uint32_t v = p[0] | static_cast<uint32_t>(p[1]) << 8;
         if (bytes == 4)
            v |= static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
         if ((v & alpha) != alpha)
            return TRANSPARENT;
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

/* Whether a mask is one run of set bits (or empty). */
bool one_run(uint32_t mask)
{
   while (mask && !(mask & 1))
      mask >>= 1;
   return (mask & (mask + 1)) == 0;
}

/* What is wrong with the colour masks of a picture of `bits` bits a pixel, or NULL. */
const char *bad_masks(const uint32_t masks[4], unsigned bits)
{
   const uint32_t *m = masks;
   uint32_t all = 0;
   bool overlap = false;
   for (int i = 0; i < 4; i++) {
      overlap = overlap || (all & m[i]);
      all |= m[i];
   }
   const char *wrong = NULL;
   if (bits < 32 && (all >> bits) != 0)
      wrong = "reach past its bits";
   else if (!(m[0] | m[1] | m[2]))
      wrong = "are all empty";
   else if (overlap)
      wrong = "overlap";
   else if (!one_run(m[0]) || !one_run(m[1]) || !one_run(m[2]) || !one_run(m[3]))
      wrong = "are not each one run of bits";
   if (!wrong)
      return NULL;
   return bmp_refusal("its %u-bit colour masks %" PRIx32 "-%" PRIx32 "-%" PRIx32 " %s: the file is damaged",
                      bits, m[0], m[1], m[2], wrong);
}

/* The masks the library's reader knows, at the bits it knows them. */
bool library_masks(const uint32_t masks[4], unsigned bits)
{
   const uint32_t *m = masks;
   if (bits == 16)
      return m[2] == 0x1F && ((m[0] == 0x7C00 && m[1] == 0x3E0) || (m[0] == 0xF800 && m[1] == 0x7E0));
   return m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
}

const char *check(const unsigned char *data, size_t size, BmpForm *form)
{
   Reader r = { data, size, 0, false };

   if (size == 0)
      return "the file is empty";
   if (size >= 8 && memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0)
      return "a PNG picture, not a BMP file: save it as a BMP";
   if (size >= 3 && memcmp(data, "\xFF\xD8\xFF", 3) == 0)
      return "a JPEG picture, not a BMP file: save it as a BMP";
   if (r.u16() != 0x4D42 || r.short_read)
      return "not a BMP file";

   /* The file header: the library reads only the offset of the pixel data. */
   r.u32();
   r.u32();
   size_t offset = r.u32();
   unsigned long header = r.u32();
   if (r.short_read)
      return "the file is cut short inside its header";

   bool os2 = header == 12;
   bool windows = header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
   if (header >= 16 && header <= 64 && !windows)
      return bmp_refusal("an OS/2 2.x BMP (%lu-byte header), which the graphics library cannot read: "
                    "save it as a Windows 3.x BMP", header);
   if (!os2 && !windows)
      return bmp_refusal("a header of %lu bytes, which no kind of BMP has: the file is damaged", header);
   size_t headers_end = 14 + header;
   if (size < headers_end)
      return "the file is cut short inside its header";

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

   if (compression == 4)
      return "a JPEG picture inside a BMP file: save it as an uncompressed BMP";
   if (compression == 5)
      return "a PNG picture inside a BMP file: save it as an uncompressed BMP";

   bool top_down = height < 0;
   long long rows = top_down ? -height : height;
   if (width <= 0 || height == 0)
      return bmp_refusal("a picture of %lld x %lld pixels has no pixels: the file is damaged", width, height);
   if (width > BMP_MAX_SIDE || rows > BMP_MAX_SIDE || width * rows > BMP_MAX_PIXELS)
      return bmp_refusal("%lld x %lld pixels is too large: at most %ld on a side and %ld pixels in all",
                    width, rows, BMP_MAX_SIDE, BMP_MAX_PIXELS);

   bool known_depth = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                      (!os2 && (bits == 16 || bits == 32));
   if (!known_depth && os2 && (bits == 16 || bits == 32))
      return bmp_refusal("%u bits a pixel with the OS/2 header, which has no such kind: the file is damaged", bits);
   if (!known_depth && (bits == 2 || bits == 64))
      return bmp_refusal("%u bits a pixel, which the graphics library cannot read: save it as a 24-bit BMP", bits);
   if (!known_depth)
      return bmp_refusal("%u bits a pixel, which no kind of BMP has: the file is damaged", bits);

   bool masked = compression == 3 || compression == 6;
   switch (compression) {
      case 0:
         break;
      case 1:
         if (bits != 8)
            return bmp_refusal("RLE8 compression at %u bits a pixel: the file is damaged", bits);
         break;
      case 2:
         if (bits != 4)
            return bmp_refusal("RLE4 compression at %u bits a pixel: the file is damaged", bits);
         break;
      case 3:
      case 6:
         if (bits != 16 && bits != 32)
            return bmp_refusal("colour masks at %u bits a pixel: the file is damaged", bits);
         break;
      default:
         if (compression > 13)
            return bmp_refusal("compression %lu, which no kind of BMP has: the file is damaged", compression);
         return bmp_refusal("compression %lu, which the graphics library cannot read: "
                       "save it as an uncompressed BMP", compression);
   }
   if (top_down && (compression == 1 || compression == 2))
      return "RLE rows stored top row first, which RLE does not allow: the file is damaged";

   /* The colour masks: red, green, blue and alpha. They stand in the header
    * from 52 bytes on (alpha from 56), or follow a shorter one. */
   uint32_t masks[4] = { 0, 0, 0, 0 };
   size_t data_start = headers_end;
   if (masked) {
      size_t count = compression == 6 || header >= 56 ? 4 : 3;
      r.at = 54;
      for (size_t i = 0; i < count; i++)
         masks[i] = r.u32();
      if (r.short_read)
         return "the file is cut short inside its colour masks: the file is damaged";
      if (54 + 4 * count > data_start)
         data_start = 54 + 4 * count;
   }
   else if (bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
   }
   else if (bits == 32) {
      /* Without masks the fourth byte is unused, not alpha. */
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
   }
   if (masked)
      if (const char *wrong = bad_masks(masks, bits))
         return wrong;

   /* Every file let through is smaller than BMP_MAX_FILE, so an offset inside
    * it is one the library reaches (it counts the bytes to it in an int). */
   if (offset < headers_end)
      return "its pixel data would start inside its header: the file is damaged";
   if (offset < data_start)
      return "its pixel data would start inside its colour masks: the file is damaged";
   if (offset >= size)
      return "its pixel data would start past the end of the file: the file is cut short";

   /* The library reads as many colours as fit before the pixel data, up to 256;
    * the file declares how many of them are meant. */
   unsigned colours = 0;
   if (bits <= 8) {
      long long table = static_cast<long long>(offset - headers_end);
      long long read = os2 ? table / 3 : table / 4 + (table % 4 == 3);
      unsigned long declared = colours_used ? colours_used : 1UL << bits;
      if (declared > (1UL << bits))
         declared = 1UL << bits;
      colours = static_cast<unsigned>(read < static_cast<long long>(declared) ? read : declared);
      if (colours == 0)
         return "a picture of 1, 4 or 8 bits a pixel without its colour table: the file is damaged";
   }

   BmpForm f;
   f.width = static_cast<long>(width);
   f.height = static_cast<long>(height);
   f.bits = bits;
   f.compression = masked ? 3 : compression;
   f.pixels = offset;
   f.pixel_bytes = size - offset;
   f.table = headers_end;
   f.colours = colours;
   f.entry_bytes = os2 ? 3 : 4;
   for (int i = 0; i < 3; i++)
      f.masks[i] = masks[i];
   /* The library takes the pixels to follow the masks straight after the
    * 40-byte header, reads 16 and 32 bits only with its own masks, and on
    * 64-bit systems reads a negative height as a huge one. */
   if (os2 || (header == 40 && !top_down &&
               !(masked && (offset != 66 || compression == 6 || !library_masks(masks, bits)))))
      f.kind = BmpForm::AS_IS;
   else if ((bits == 16 || bits == 32) && !library_masks(masks, bits))
      f.kind = BmpForm::AS_24_BITS;
   else
      f.kind = BmpForm::NEW_HEADER;

   if (compression == 1 || compression == 2) {
      r.at = offset;
      const char *wrong = walk_rle(r, width, height, bits, colours);
      if (!wrong)
         *form = f;
      return wrong;
   }

   long long row_bytes = (width * bits + 31) / 32 * 4;
   long long data_bytes = row_bytes * rows;
   if (static_cast<long long>(f.pixel_bytes) < data_bytes)
      return bmp_refusal("its pixel data is cut short (%lld of %lld bytes): the file is damaged",
                    static_cast<long long>(f.pixel_bytes), data_bytes);
   f.pixel_bytes = static_cast<size_t>(data_bytes);
   const char *wrong = NULL;
   if (bits <= 8 && colours < (1U << bits))
      wrong = check_colours(data + offset, width, rows, row_bytes, bits, colours);
   else if (masks[3])
      wrong = check_opaque(data + offset, width, rows, row_bytes, bits, masks[3]);
   if (!wrong)
      *form = f;
   return wrong;
}

}  // namespace

const char *bmp_check(const unsigned char *data, size_t size, BmpForm *form)
{
   return check(data, size, form);
}
