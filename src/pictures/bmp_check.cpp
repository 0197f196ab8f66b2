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

/* What the file and info headers say, as the library's reader takes it. */
struct Headers {
   size_t offset;                /* of the pixel data, from the file header */
   unsigned long size;           /* of the info header */
   bool os2;                     /* the 12-byte header, with 16-bit sides */
   size_t end;                   /* where the headers end: 14 + size */
   long long width, height;      /* height below 0: stored top row first */
   unsigned bits;
   unsigned long compression, colours_used;

   bool masked() const { return compression == 3 || compression == 6; }
   bool rle() const { return compression == 1 || compression == 2; }
   long long rows() const { return height < 0 ? -height : height; }
};

/* The first bytes: a BMP file's signature, or what the file is instead. */
const char *check_signature(Reader &r)
{
   if (r.size == 0)
      return "the file is empty";
   if (r.size >= 8 && memcmp(r.data, "\x89PNG\r\n\x1a\n", 8) == 0)
      return "a PNG picture, not a BMP file: save it as a BMP";
   if (r.size >= 3 && memcmp(r.data, "\xFF\xD8\xFF", 3) == 0)
      return "a JPEG picture, not a BMP file: save it as a BMP";
   if (r.u16() != 0x4D42 || r.short_read)
      return "not a BMP file";
   return NULL;
}

/* The file header, and the size of the info header after it, which says
 * the kind of BMP. The library reads only the offset of the pixel data. */
const char *read_file_header(Reader &r, Headers *h)
{
   r.u32();
   r.u32();
   h->offset = r.u32();
   h->size = r.u32();
   if (r.short_read)
      return "the file is cut short inside its header";

   h->os2 = h->size == 12;
   bool windows = h->size == 40 || h->size == 52 || h->size == 56 || h->size == 108 || h->size == 124;
   if (h->size >= 16 && h->size <= 64 && !windows)
      return bmp_refusal("an OS/2 2.x BMP (%lu-byte header), which the graphics library cannot read: "
                    "save it as a Windows 3.x BMP", h->size);
   if (!h->os2 && !windows)
      return bmp_refusal("a header of %lu bytes, which no kind of BMP has: the file is damaged", h->size);
   h->end = 14 + h->size;
   if (r.size < h->end)
      return "the file is cut short inside its header";
   return NULL;
}

/* The info header's fields, all inside the file (read_file_header saw to
 * that); the newer headers' masks come after them (read_masks). */
void read_info_header(Reader &r, Headers *h)
{
   h->compression = 0;
   h->colours_used = 0;
   if (h->os2) {
      h->width = static_cast<long long>(r.u16());
      h->height = static_cast<long long>(r.u16());
      r.u16();                         /* planes */
      h->bits = static_cast<unsigned>(r.u16());
      return;
   }
   h->width = r.s32();
   h->height = r.s32();
   r.u16();                            /* planes */
   h->bits = static_cast<unsigned>(r.u16());
   h->compression = r.u32();
   r.u32();                            /* size of the pixel data */
   r.u32();                            /* resolution */
   r.u32();
   h->colours_used = r.u32();
   r.u32();                            /* important colours */
}

/* The picture's sides, within what every size the library computes allows. */
const char *check_sides(const Headers &h)
{
   if (h.width <= 0 || h.height == 0)
      return bmp_refusal("a picture of %lld x %lld pixels has no pixels: the file is damaged", h.width, h.height);
   if (h.width > BMP_MAX_SIDE || h.rows() > BMP_MAX_SIDE || h.width * h.rows() > BMP_MAX_PIXELS)
      return bmp_refusal("%lld x %lld pixels is too large: at most %ld on a side and %ld pixels in all",
                    h.width, h.rows(), BMP_MAX_SIDE, BMP_MAX_PIXELS);
   return NULL;
}

/* The bits a pixel: a depth the library reads, for the kind of header. */
const char *check_depth(const Headers &h)
{
   unsigned bits = h.bits;
   bool known_depth = bits == 1 || bits == 4 || bits == 8 || bits == 24 ||
                      (!h.os2 && (bits == 16 || bits == 32));
   if (!known_depth && h.os2 && (bits == 16 || bits == 32))
      return bmp_refusal("%u bits a pixel with the OS/2 header, which has no such kind: the file is damaged", bits);
   if (!known_depth && (bits == 2 || bits == 64))
      return bmp_refusal("%u bits a pixel, which the graphics library cannot read: save it as a 24-bit BMP", bits);
   if (!known_depth)
      return bmp_refusal("%u bits a pixel, which no kind of BMP has: the file is damaged", bits);
   return NULL;
}

/* The compression: one the library reads, at the depth it goes with. */
const char *check_compression(const Headers &h)
{
   switch (h.compression) {
      case 0:
         break;
      case 1:
         if (h.bits != 8)
            return bmp_refusal("RLE8 compression at %u bits a pixel: the file is damaged", h.bits);
         break;
      case 2:
         if (h.bits != 4)
            return bmp_refusal("RLE4 compression at %u bits a pixel: the file is damaged", h.bits);
         break;
      case 3:
      case 6:
         if (h.bits != 16 && h.bits != 32)
            return bmp_refusal("colour masks at %u bits a pixel: the file is damaged", h.bits);
         break;
      default:
         if (h.compression > 13)
            return bmp_refusal("compression %lu, which no kind of BMP has: the file is damaged", h.compression);
         return bmp_refusal("compression %lu, which the graphics library cannot read: "
                       "save it as an uncompressed BMP", h.compression);
   }
   if (h.height < 0 && h.rle())
      return "RLE rows stored top row first, which RLE does not allow: the file is damaged";
   return NULL;
}

/* What the info header says of the picture, a picture inside it first. */
const char *check_info_header(const Headers &h)
{
   if (h.compression == 4)
      return "a JPEG picture inside a BMP file: save it as an uncompressed BMP";
   if (h.compression == 5)
      return "a PNG picture inside a BMP file: save it as an uncompressed BMP";
   const char *wrong = check_sides(h);
   if (!wrong)
      wrong = check_depth(h);
   if (!wrong)
      wrong = check_compression(h);
   return wrong;
}

/* The colour masks: red, green, blue and alpha. They stand in the header
 * from 52 bytes on (alpha from 56), or follow a shorter one; *data_start
 * is where they end. Without masks, the ones the depth stands for. */
const char *read_masks(Reader &r, const Headers &h, uint32_t masks[4], size_t *data_start)
{
   masks[0] = masks[1] = masks[2] = masks[3] = 0;
   *data_start = h.end;
   if (h.masked()) {
      size_t count = h.compression == 6 || h.size >= 56 ? 4 : 3;
      r.at = 54;
      for (size_t i = 0; i < count; i++)
         masks[i] = r.u32();
      if (r.short_read)
         return "the file is cut short inside its colour masks: the file is damaged";
      if (54 + 4 * count > *data_start)
         *data_start = 54 + 4 * count;
      return bad_masks(masks, h.bits);
   }
   if (h.bits == 16) {
      masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
   }
   else if (h.bits == 32) {
      /* Without masks the fourth byte is unused, not alpha. */
      masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
   }
   return NULL;
}

/* Where the pixel data starts: after the headers and masks, inside the
 * file. Every file let through is smaller than BMP_MAX_FILE, so an offset
 * inside it is one the library reaches (it counts the bytes to it in an int). */
const char *check_offset(const Headers &h, size_t data_start, size_t size)
{
   if (h.offset < h.end)
      return "its pixel data would start inside its header: the file is damaged";
   if (h.offset < data_start)
      return "its pixel data would start inside its colour masks: the file is damaged";
   if (h.offset >= size)
      return "its pixel data would start past the end of the file: the file is cut short";
   return NULL;
}

/* The colour table: the library reads as many colours as fit before the
 * pixel data, up to 256; the file declares how many of them are meant. */
const char *count_colours(const Headers &h, unsigned *colours)
{
   *colours = 0;
   if (h.bits > 8)
      return NULL;
   long long table = static_cast<long long>(h.offset - h.end);
   long long read = h.os2 ? table / 3 : table / 4 + (table % 4 == 3);
   unsigned long declared = h.colours_used ? h.colours_used : 1UL << h.bits;
   if (declared > (1UL << h.bits))
      declared = 1UL << h.bits;
   *colours = static_cast<unsigned>(read < static_cast<long long>(declared) ? read : declared);
   if (*colours == 0)
      return "a picture of 1, 4 or 8 bits a pixel without its colour table: the file is damaged";
   return NULL;
}

/* The form of a picture whose headers, masks and table passed, the pixel
 * data taken to run to the end of the file. */
BmpForm form_of(const Headers &h, const uint32_t masks[4], unsigned colours, size_t size)
{
   BmpForm f;
   f.width = static_cast<long>(h.width);
   f.height = static_cast<long>(h.height);
   f.bits = h.bits;
   f.compression = h.masked() ? 3 : h.compression;
   f.pixels = h.offset;
   f.pixel_bytes = size - h.offset;
   f.table = h.end;
   f.colours = colours;
   f.entry_bytes = h.os2 ? 3 : 4;
   for (int i = 0; i < 3; i++)
      f.masks[i] = masks[i];
   /* The library takes the pixels to follow the masks straight after the
    * 40-byte header, reads 16 and 32 bits only with its own masks, and on
    * 64-bit systems reads a negative height as a huge one. */
   if (h.os2 || (h.size == 40 && h.height > 0 &&
                 !(h.masked() && (h.offset != 66 || h.compression == 6 || !library_masks(masks, h.bits)))))
      f.kind = BmpForm::AS_IS;
   else if ((h.bits == 16 || h.bits == 32) && !library_masks(masks, h.bits))
      f.kind = BmpForm::AS_24_BITS;
   else
      f.kind = BmpForm::NEW_HEADER;
   return f;
}

/* The pixel data: all there, every colour in the table and every pixel
 * opaque; the form's pixel bytes cut to the rows it holds. */
const char *check_pixels(Reader &r, const Headers &h, const uint32_t masks[4], BmpForm *f)
{
   if (h.rle()) {
      r.at = h.offset;
      return walk_rle(r, h.width, h.height, h.bits, f->colours);
   }
   long long row_bytes = (h.width * h.bits + 31) / 32 * 4;
   long long data_bytes = row_bytes * h.rows();
   if (static_cast<long long>(f->pixel_bytes) < data_bytes)
      return bmp_refusal("its pixel data is cut short (%lld of %lld bytes): the file is damaged",
                    static_cast<long long>(f->pixel_bytes), data_bytes);
   f->pixel_bytes = static_cast<size_t>(data_bytes);
   const unsigned char *rows = r.data + h.offset;
   if (h.bits <= 8 && f->colours < (1U << h.bits))
      return check_colours(rows, h.width, h.rows(), row_bytes, h.bits, f->colours);
   if (masks[3])
      return check_opaque(rows, h.width, h.rows(), row_bytes, h.bits, masks[3]);
   return NULL;
}

}  // namespace

/* Each part of the file in the order it is laid out, the first reason
 * found the one given. */
const char *bmp_check(const unsigned char *data, size_t size, BmpForm *form)
{
   Reader r = { data, size, 0, false };
   Headers h = {};
   uint32_t masks[4];
   size_t data_start;
   unsigned colours;

   const char *wrong = check_signature(r);
   if (!wrong)
      wrong = read_file_header(r, &h);
   if (wrong)
      return wrong;
   read_info_header(r, &h);
   if ((wrong = check_info_header(h)) || (wrong = read_masks(r, h, masks, &data_start)) ||
       (wrong = check_offset(h, data_start, size)) || (wrong = count_colours(h, &colours)))
      return wrong;
   BmpForm f = form_of(h, masks, colours, size);
   if ((wrong = check_pixels(r, h, masks, &f)))
      return wrong;
   *form = f;
   return NULL;
}
