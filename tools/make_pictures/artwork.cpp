/*
 * The artwork (artwork.h): the eight pictures the player loads and the
 * programs' icon, drawn in code.
 *
 *    main.bmp              640x480  the landscape every scene plays on
 *    suni1.bmp, suni2.bmp  140x100  the two creatures in the bottom strip
 *    furo.bmp              145x20   the drilling machine on the ledge
 *    blood1..3.bmp         640x480  splashes piled onto the scene, 1 < 2 < 3
 *    grass.bmp             640x480  the closing picture
 *    the icon              48-256   the first creature on a patch of meadow
 *
 * Sprites and overlays keep their transparent parts in the mask colour
 * (bright pink). Everything is drawn with the library's own primitives on
 * memory bitmaps, so no display is needed, and any texture comes from a
 * fixed-seed generator, so every run draws the same pixels.
 */

#include <allegro.h>
#include <cmath>
#include <cstdint>
#include <vector>

#include "artwork.h"

/*
 * A small xorshift generator: the same seed gives the same picture. Each
 * number is taken in a statement of its own, never two among one call's
 * arguments, whose order the compiler chooses (GCC takes them last first
 * on x86-64, first first on ARM64). Where one drawing call takes several,
 * they are taken last first, the order the recorded pictures were drawn in.
 */
struct Random {
   uint32_t state;

   explicit Random(uint32_t seed) : state(seed) {}

   uint32_t next()
   {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      return state;
   }

   /* A number from lo to hi, both included. */
   int range(int lo, int hi)
   {
      return lo + (int)(next() % (uint32_t)(hi - lo + 1));
   }
};

/* Point at distance d from (x, y) in direction angle (256 a full turn). */
static int along_x(int x, int angle, int d)
{
   return x + fixtoi(fixmul(fixcos(itofix(angle)), itofix(d)));
}

static int along_y(int y, int angle, int d)
{
   return y - fixtoi(fixmul(fixsin(itofix(angle)), itofix(d)));
}

/* Fills rows y1..y2 with a vertical blend between two colours. */
static void gradient(BITMAP *bmp, int y1, int y2,
                     int r1, int g1, int b1, int r2, int g2, int b2)
{
   for (int y = y1; y <= y2; y++) {
      int t = y - y1, n = y2 - y1 > 0 ? y2 - y1 : 1;
      hline(bmp, 0, y, bmp->w - 1,
            makecol(r1 + (r2 - r1) * t / n, g1 + (g2 - g1) * t / n,
                    b1 + (b2 - b1) * t / n));
   }
}

/* A cloud: a few overlapping puffs over a greyer underside. */
static void cloud(BITMAP *bmp, int x, int y, int size)
{
   int shade = makecol(205, 215, 230), white = makecol(248, 250, 252);

   ellipsefill(bmp, x, y + size / 3, size * 2, size / 2, shade);
   circlefill(bmp, x - size, y + size / 6, size * 2 / 3, white);
   circlefill(bmp, x, y - size / 4, size, white);
   circlefill(bmp, x + size, y + size / 8, size * 3 / 4, white);
   ellipsefill(bmp, x, y + size / 4, size * 7 / 4, size / 3, white);
}

/* --- main.bmp ---------------------------------------------------------- */

/*
 * Sky, sun and clouds; a rocky mountain on the left; on the right a ledge
 * whose top is row 250, where the machine slides left until its bit meets
 * the rock at column 320; green hills, and the meadow of rows 380-479 where
 * the creatures stand.
 */
void draw_main(BITMAP *bmp)
{
   Random rnd(20240611);

   gradient(bmp, 0, 330, 40, 95, 190, 180, 215, 245);

   circlefill(bmp, 555, 72, 46, makecol(250, 240, 170));
   circlefill(bmp, 555, 72, 36, makecol(255, 215, 60));

   cloud(bmp, 130, 60, 22);
   cloud(bmp, 380, 95, 16);
   cloud(bmp, 600, 170, 12);

   /* Far hills, hazy blue-green behind everything else. */
   int far = makecol(120, 160, 165);
   circlefill(bmp, 40, 420, 220, far);
   circlefill(bmp, 330, 470, 260, far);
   circlefill(bmp, 600, 440, 240, far);

   /* The mountain: its right face stops at column 318, just left of where
    * the drill bit comes to rest. */
   const int mountain[] = { 110, 380,  175, 190,  215, 150,  240, 135,
                            270, 165,  300, 175,  318, 215,  318, 380 };
   polygon(bmp, 8, mountain, makecol(125, 112, 100));
   const int shadow[] = { 240, 135,  270, 165,  300, 175,  318, 215,
                          318, 380,  255, 380 };
   polygon(bmp, 6, shadow, makecol(100, 90, 82));
   const int snow[] = { 208, 158,  215, 150,  240, 135,  262, 157,
                        248, 152,  236, 164,  224, 154 };
   polygon(bmp, 7, snow, makecol(240, 242, 248));
   int crack = makecol(75, 66, 60);
   line(bmp, 230, 180, 246, 215, crack);
   line(bmp, 246, 215, 238, 250, crack);
   line(bmp, 190, 230, 205, 262, crack);
   line(bmp, 290, 205, 300, 240, crack);
   line(bmp, 300, 240, 296, 270, crack);

   /* The ledge: grass lip at row 250, layered earth below it. */
   rectfill(bmp, 319, 250, 639, 380, makecol(150, 108, 68));
   for (int y = 262; y < 380; y += 11)
      hline(bmp, 319, y, 639, makecol(125, 88, 55));
   for (int i = 0; i < 60; i++) {
      int r = rnd.range(1, 3), y = rnd.range(258, 376), x = rnd.range(322, 636);
      circlefill(bmp, x, y, r, makecol(110, 80, 52));
   }
   rectfill(bmp, 319, 250, 639, 254, makecol(70, 150, 45));
   hline(bmp, 319, 255, 639, makecol(50, 115, 35));
   vline(bmp, 319, 250, 380, makecol(90, 65, 42));

   /* Near hills hide the foot of mountain and ledge. */
   circlefill(bmp, 90, 520, 200, makecol(75, 150, 55));
   circlefill(bmp, 470, 560, 240, makecol(65, 140, 50));
   circlefill(bmp, 300, 600, 250, makecol(85, 160, 60));

   /* The meadow the creatures stand on. */
   rectfill(bmp, 0, 380, 639, 479, makecol(80, 165, 55));
   hline(bmp, 0, 380, 639, makecol(60, 135, 42));
   for (int i = 0; i < 700; i++) {
      int x = rnd.range(0, 639), y = rnd.range(384, 479);
      int h = 2 + (y - 380) / 14;
      int green = rnd.range(0, 1) ? makecol(55, 130, 40) : makecol(110, 190, 70);
      line(bmp, x, y, x + rnd.range(-2, 2), y - h, green);
   }
   for (int i = 0; i < 40; i++) {
      int x = rnd.range(4, 635), y = rnd.range(390, 476);
      int petals = i % 3 ? makecol(250, 250, 245) : makecol(250, 210, 40);
      circlefill(bmp, x, y, 2, petals);
      putpixel(bmp, x, y, makecol(230, 150, 20));
   }
}

/* --- suni1.bmp, suni2.bmp ---------------------------------------------- */

/* Two round eyes looking the same way. */
static void eyes(BITMAP *bmp, int x1, int x2, int y, int r, int look)
{
   int white = makecol(255, 255, 255), black = makecol(20, 20, 30);

   for (int x : { x1, x2 }) {
      circlefill(bmp, x, y, r + 1, black);
      circlefill(bmp, x, y, r, white);
      circlefill(bmp, x + look, y + 1, r / 2, black);
      circlefill(bmp, x + look - r / 4, y - r / 4, r / 6 + 1, white);
   }
}

/* A wide green blob with antennae, two eyes and a smile. */
void draw_suni1(BITMAP *bmp)
{
   int outline = makecol(30, 90, 30), body = makecol(90, 200, 80);
   int belly = makecol(160, 230, 140), black = makecol(20, 20, 30);

   clear_to_color(bmp, makecol(255, 0, 255));

   for (int side : { -1, 1 }) {
      line(bmp, 70 + side * 14, 30, 70 + side * 26, 8, outline);
      line(bmp, 71 + side * 14, 30, 71 + side * 26, 8, outline);
      circlefill(bmp, 70 + side * 26, 7, 5, makecol(240, 200, 40));
   }
   ellipsefill(bmp, 46, 93, 17, 6, outline);
   ellipsefill(bmp, 94, 93, 17, 6, outline);
   ellipsefill(bmp, 70, 60, 56, 37, outline);
   ellipsefill(bmp, 70, 60, 53, 34, body);
   ellipsefill(bmp, 70, 72, 32, 18, belly);
   ellipsefill(bmp, 12, 64, 9, 13, outline);
   ellipsefill(bmp, 128, 64, 9, 13, outline);
   ellipsefill(bmp, 12, 64, 7, 11, body);
   ellipsefill(bmp, 128, 64, 7, 11, body);

   eyes(bmp, 52, 88, 46, 11, 3);
   circlefill(bmp, 36, 62, 6, makecol(240, 140, 150));
   circlefill(bmp, 104, 62, 6, makecol(240, 140, 150));
   for (int r = 14; r <= 15; r++)
      arc(bmp, 70, 56, itofix(160), itofix(224), r, black);
}

/* A tall blue creature with pointed ears, one big eye and a toothy grin. */
void draw_suni2(BITMAP *bmp)
{
   int outline = makecol(30, 35, 100), body = makecol(80, 110, 220);
   int belly = makecol(150, 175, 245), black = makecol(20, 20, 30);

   clear_to_color(bmp, makecol(255, 0, 255));

   triangle(bmp, 30, 40, 44, 2, 58, 30, outline);
   triangle(bmp, 82, 30, 96, 2, 110, 40, outline);
   triangle(bmp, 35, 38, 44, 9, 54, 30, makecol(230, 130, 170));
   triangle(bmp, 86, 30, 96, 9, 105, 38, makecol(230, 130, 170));

   rectfill(bmp, 44, 80, 56, 95, outline);
   rectfill(bmp, 84, 80, 96, 95, outline);
   ellipsefill(bmp, 48, 95, 14, 4, outline);
   ellipsefill(bmp, 92, 95, 14, 4, outline);

   ellipsefill(bmp, 70, 56, 46, 33, outline);
   ellipsefill(bmp, 70, 56, 43, 30, body);
   ellipsefill(bmp, 70, 68, 26, 15, belly);
   for (int y = 60; y <= 78; y += 6)
      hline(bmp, 52, y, 88, makecol(125, 150, 235));

   circlefill(bmp, 70, 40, 17, black);
   circlefill(bmp, 70, 40, 15, makecol(255, 255, 255));
   circlefill(bmp, 66, 42, 8, makecol(40, 150, 60));
   circlefill(bmp, 66, 42, 4, black);
   circlefill(bmp, 63, 38, 2, makecol(255, 255, 255));

   rectfill(bmp, 54, 62, 86, 70, black);
   for (int x = 56; x <= 80; x += 8)
      triangle(bmp, x, 62, x + 6, 62, x + 3, 67, makecol(250, 250, 240));
}

/* --- furo.bmp ---------------------------------------------------------- */

/*
 * The drilling machine, facing left because it travels leftwards: a cone
 * bit, a yellow body with a cabin, an engine at the back and treads along
 * the bottom row, which rests on the ledge.
 */
void draw_furo(BITMAP *bmp)
{
   int dark = makecol(45, 45, 50), steel = makecol(170, 172, 182);
   int groove = makecol(95, 95, 105), yellow = makecol(230, 180, 30);

   clear_to_color(bmp, makecol(255, 0, 255));

   rectfill(bmp, 50, 13, 140, 19, dark);
   circlefill(bmp, 50, 16, 3, dark);
   circlefill(bmp, 140, 16, 3, dark);
   for (int x = 54; x <= 138; x += 12)
      circlefill(bmp, x, 16, 2, makecol(120, 120, 128));

   rectfill(bmp, 46, 5, 128, 12, makecol(120, 85, 10));
   rectfill(bmp, 47, 6, 127, 11, yellow);
   hline(bmp, 47, 9, 127, makecol(120, 85, 10));
   for (int x = 52; x < 127; x += 8)
      putpixel(bmp, x, 7, makecol(120, 85, 10));
   rectfill(bmp, 100, 0, 126, 5, makecol(120, 85, 10));
   rectfill(bmp, 101, 1, 125, 5, yellow);
   rectfill(bmp, 105, 1, 121, 4, makecol(150, 210, 240));
   rectfill(bmp, 129, 4, 142, 12, makecol(90, 90, 95));
   for (int x = 131; x <= 140; x += 3)
      vline(bmp, x, 6, 10, dark);
   rectfill(bmp, 133, 0, 136, 3, dark);

   rectfill(bmp, 36, 4, 45, 13, groove);
   triangle(bmp, 36, 3, 36, 14, 0, 9, steel);
   for (int x = 6; x < 36; x += 6)
      line(bmp, x, 9 - x / 6, x + 4, 9 + x / 6, groove);
}

/* --- blood1.bmp, blood2.bmp, blood3.bmp -------------------------------- */

/*
 * One splash: a lumpy core, tapered streaks ending in drops, loose drops
 * around it and a few runs down. `scale` is in percent; the same seed at a
 * larger scale gives the same splash grown, so the overlays pile up into a
 * spreading mess. `grow` widens every part, for the darker rim.
 */
static void splash(BITMAP *bmp, int cx, int cy, int r, uint32_t seed,
                   int scale, int grow, int color)
{
   Random rnd(seed);
   r = r * scale / 100;

   circlefill(bmp, cx, cy, r + grow, color);
   for (int i = 0; i < 7; i++) {
      int a = rnd.range(0, 255), d = r * rnd.range(40, 80) / 100;
      circlefill(bmp, along_x(cx, a, d), along_y(cy, a, d),
                 r * rnd.range(35, 55) / 100 + grow, color);
   }
   for (int i = 0; i < 9; i++) {
      int a = rnd.range(0, 255), len = r * rnd.range(150, 240) / 100;
      int width = r * rnd.range(12, 20) / 100 + 1;
      for (int t = 0; t <= len; t += 2)
         circlefill(bmp, along_x(cx, a, t), along_y(cy, a, t),
                    width * (len - t) / len + 1 + grow, color);
      circlefill(bmp, along_x(cx, a, len + 3), along_y(cy, a, len + 3),
                 width + grow, color);
   }
   for (int i = 0; i < 14; i++) {
      int a = rnd.range(0, 255), d = r * rnd.range(150, 300) / 100;
      circlefill(bmp, along_x(cx, a, d), along_y(cy, a, d),
                 rnd.range(1, 2 + r / 10) + grow, color);
   }
   for (int i = 0; i < 4; i++) {
      int x = cx + rnd.range(-r * 2 / 3, r * 2 / 3);
      int w = rnd.range(2, 4), len = r * rnd.range(60, 140) / 100;
      rectfill(bmp, x - w - grow, cy, x + w + grow, cy + r / 2 + len, color);
      circlefill(bmp, x, cy + r / 2 + len, w + 2 + grow, color);
   }
}

/* The splashes of one overlay: dark rim, the red itself, a sheen. */
void draw_blood(BITMAP *bmp, int stage)
{
   struct Spot { int x, y, r, from; uint32_t seed; };
   const Spot spots[] = {
      { 330, 320, 26, 1, 101 },
      { 80, 420, 20, 2, 202 },
      { 570, 415, 18, 2, 303 },
      { 470, 170, 16, 3, 404 },
      { 190, 250, 14, 3, 505 },
   };
   const int scale = stage == 1 ? 100 : stage == 2 ? 145 : 190;

   clear_to_color(bmp, makecol(255, 0, 255));

   for (const Spot &s : spots)
      if (s.from <= stage)
         splash(bmp, s.x, s.y, s.r, s.seed, scale, 2, makecol(105, 0, 5));
   for (const Spot &s : spots)
      if (s.from <= stage)
         splash(bmp, s.x, s.y, s.r, s.seed, scale, 0, makecol(170, 10, 15));
   for (const Spot &s : spots)
      if (s.from <= stage) {
         int r = s.r * scale / 100;
         circlefill(bmp, s.x - r / 3, s.y - r / 3, r / 3, makecol(200, 30, 30));
         circlefill(bmp, s.x - r / 2, s.y - r / 2, r / 8 + 1, makecol(235, 110, 100));
      }
}

/* --- grass.bmp --------------------------------------------------------- */

/* One blade: a bent, tapering spike from (x, y) up to its tip. */
static void blade(BITMAP *bmp, int x, int y, int h, int w, int lean, int color)
{
   int mx = x + lean / 3, my = y - h * 11 / 20;
   const int points[] = { x - w, y,  x + w, y,  mx + w / 2 + 1, my,
                          x + lean, y - h,  mx - w / 2, my };
   polygon(bmp, 5, points, color);
}

/* A summer sky over a field of grass, from flat bands far away to tall
 * blades in front that reach up into the sky. Each part is one flat colour,
 * so the rows pack into long runs. */
void draw_grass(BITMAP *bmp)
{
   Random rnd(777);

   gradient(bmp, 0, 479, 70, 140, 225, 205, 232, 250);
   cloud(bmp, 150, 70, 20);
   cloud(bmp, 470, 45, 15);

   for (int x = -20; x < 680; x += 40) {
      int r = 22 + rnd.range(0, 10), y = 245 + rnd.range(-6, 6);
      circlefill(bmp, x, y, r, makecol(40, 95, 45));
   }
   rectfill(bmp, 0, 250, 639, 479, makecol(40, 105, 30));

   /* Far off, bands of grass whose tops are rows of soft tufts. */
   for (int band = 0; band < 3; band++) {
      int top = 258 + band * 14, green = makecol(45 + band * 8, 112 + band * 12, 32);
      rectfill(bmp, 0, top, 639, 479, green);
      for (int x = rnd.range(-10, 0); x < 650; x += rnd.range(12, 22)) {
         int ry = rnd.range(2, 5), rx = rnd.range(7, 12);
         ellipsefill(bmp, x, top, rx, ry, green);
      }
   }

   /* Nearer, tufts of blades fanning out from one root, each tuft in one of
    * three shades of its row's green, the front ones tall enough to reach up
    * into the sky; back rows first, so nearer tufts cover farther ones. */
   for (int row = 0; row < 6; row++) {
      int top = 292 + row * 32;
      int h = 20 + row * row * 7, w = 3 + row * 2;
      int r = 70 + row * 6, g = 140 + row * 10, b = 32;
      rectfill(bmp, 0, top + 4, 639, 479, makecol(r, g, b));
      for (int i = 0; i < 20 - row; i++) {
         int x = rnd.range(-10, 649), y = top + rnd.range(4, 12);
         int shade = rnd.range(-1, 1) * 20;
         int color = makecol(r + shade / 2, g + shade, b + shade / 3);
         for (int lean = -1; lean <= 1; lean++) {
            int bend = lean * h / 3 + rnd.range(-h / 8, h / 8);
            int height = h + rnd.range(0, h / 2);
            blade(bmp, x + lean * w, y, height, w, bend, color);
         }
      }
   }
}

/* --- the icon ---------------------------------------------------------- */

/*
 * The programs' icon: the green creature of suni1.bmp standing on a round
 * patch of meadow under the sky. It is composed at four times each size in
 * floating point, so the creature can be scaled smoothly and the round edge
 * gets soft, then averaged down.
 */

struct Rgba { float r, g, b, a; };   /* colour premultiplied by alpha */

/* The creature's pixel (x, y), clamped to the picture; the mask colour is clear. */
static Rgba sprite_pixel(BITMAP *sprite, int x, int y)
{
   x = MID(0, x, sprite->w - 1);
   y = MID(0, y, sprite->h - 1);
   int c = getpixel(sprite, x, y);
   if (c == makecol(255, 0, 255))
      return { 0, 0, 0, 0 };
   return { getr(c) / 255.0f, getg(c) / 255.0f, getb(c) / 255.0f, 1 };
}

/* The creature between its pixels, blended from the four nearest. */
static Rgba sprite_sample(BITMAP *sprite, float x, float y)
{
   x -= 0.5f;
   y -= 0.5f;
   int x0 = (int)floorf(x), y0 = (int)floorf(y);
   float fx = x - x0, fy = y - y0;
   Rgba p[4] = { sprite_pixel(sprite, x0, y0), sprite_pixel(sprite, x0 + 1, y0),
                 sprite_pixel(sprite, x0, y0 + 1), sprite_pixel(sprite, x0 + 1, y0 + 1) };
   float w[4] = { (1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy };
   Rgba s = { 0, 0, 0, 0 };
   for (int i = 0; i < 4; i++) {
      s.r += p[i].r * w[i];
      s.g += p[i].g * w[i];
      s.b += p[i].b * w[i];
      s.a += p[i].a * w[i];
   }
   return s;
}

/* The icon at (u, v), both from 0 to 1 across it. */
static Rgba icon_point(BITMAP *sprite, float u, float v)
{
   const float radius = 0.47f, rim = 0.025f, horizon = 0.66f;
   /* Not hypotf, which C libraries round each their own way: the square root
    * is exactly rounded everywhere, and so is this sum of squares in double. */
   double du = u - 0.5f, dv = v - 0.5f;
   float d = (float)std::sqrt(du * du + dv * dv);
   if (d > radius)
      return { 0, 0, 0, 0 };

   Rgba back;
   if (d > radius - rim)
      back = { 0.16f, 0.36f, 0.14f, 1 };
   else if (v < horizon) {
      float t = v / horizon;
      back = { (40 + 140 * t) / 255, (95 + 120 * t) / 255, (190 + 55 * t) / 255, 1 };
   }
   else
      back = { 80 / 255.0f, 165 / 255.0f, 55 / 255.0f, 1 };

   /* The creature, 0.78 of the icon wide, its feet a little below the horizon. */
   const float width = 0.78f, left = 0.5f - width / 2, top = 0.80f - width * 100 / 140;
   Rgba c = sprite_sample(sprite, (u - left) / width * 140, (v - top) / width * 140);
   return { c.r + back.r * (1 - c.a), c.g + back.g * (1 - c.a),
            c.b + back.b * (1 - c.a), c.a + back.a * (1 - c.a) };
}

/* The icon at size x size, 8-bit RGBA rows from the top, each pixel the
 * average of 4 x 4 points. */
std::vector<uint8_t> icon_pixels(BITMAP *sprite, int size)
{
   const int n = 4;
   std::vector<uint8_t> rgba;
   for (int y = 0; y < size; y++)
      for (int x = 0; x < size; x++) {
         Rgba s = { 0, 0, 0, 0 };
         for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
               Rgba p = icon_point(sprite, (x + (i + 0.5f) / n) / size,
                                   (y + (j + 0.5f) / n) / size);
               s.r += p.r;
               s.g += p.g;
               s.b += p.b;
               s.a += p.a;
            }
         float a = s.a / (n * n);
         float k = s.a > 0 ? 1 / s.a : 0;   /* back from premultiplied */
         for (float v : { s.r * k, s.g * k, s.b * k, a })
            rgba.push_back((uint8_t)lroundf(MID(0.0f, v, 1.0f) * 255));
      }
   return rgba;
}
