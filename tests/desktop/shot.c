/* velto_shot -- takes the desktop tests' screenshots and answers their questions about them, one small
 * process for what took an ImageMagick start each (several per screenshot):
 *
 *   velto_shot grab WINDOW|root FILE     the window as the screen shows it, to FILE (PNG)
 *   velto_shot FILE QUERY ARGS...        one question about a screenshot:
 *     spans GEOMETRY x|y JOIN LEVEL TEST   the stretches of the area's columns (x) or lines (y) where TEST holds
 *                                          for some pixel (LEVEL 0) or for more than that share of them, as
 *                                          "FIRST LAST" window coordinates, one a line; stretches at most JOIN
 *                                          blank ones apart count as one
 *     is GEOMETRY TEST                     exit 0 when TEST holds for the area (mean, min, max, share(...))
 *     count GEOMETRY TEST                  how many of the area's pixels TEST holds for
 *     box GEOMETRY TEST                    WxH+X+Y around those pixels; exit 1 when there are none
 *     pixel X Y                            "#RRGGBB"
 *     colours                              how many colours the screenshot has
 *     differ FILE2 [GEOMETRY]              how many pixels of the area differ from FILE2's
 *     gained FILE2 TEST                    box and count of the pixels TEST holds for in FILE2 but not here
 *     sum GEOMETRY                         a digest of the area's pixels
 *
 * A TEST is an expression over a pixel's r, g, b (0 to 1), i (its grey: Rec. 709 luma), s and l (HSL
 * saturation and lightness) and dist(#RRGGBB) (RMS distance of the channels); over an area, mean.r, mean.g,
 * mean.b, mean (of every channel), min and max (the darkest and brightest channel value) and share(TEST).
 * Operators: + - * / < <= > >= == != && || ! and parentheses. GEOMETRY is WxH+X+Y, clipped to the screenshot.
 *
 * The decoded pixels of the last screenshots asked about are kept in VELTO_SHOT_CACHE (a folder), so that each
 * is read from its PNG once, however many questions follow. */
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

static void die(const char* what) {
  fprintf(stderr, "velto_shot: %s\n", what);
  exit(2);
}

/* ---- images: 8-bit RGB, rows top down ---- */
typedef struct {
  int w, h;
  const uint8_t* px;
} Image;

static int writePng(const char* file, int w, int h, const uint8_t* rgb) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, "%s.%d.tmp", file, (int)getpid());
  FILE* f = fopen(tmp, "wb");
  if (!f) return 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    unlink(tmp);
    return 0;
  }
  png_init_io(png, f);
  /* the screens are mostly flat colour: the fastest deflate keeps them small enough */
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) png_write_row(png, (png_bytep)(rgb + (size_t)y * w * 3));
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  if (fclose(f) != 0) return 0;
  /* a test that reads the file while it is written sees the old one or the new one, whole */
  return rename(tmp, file) == 0;
}

static uint8_t* readPng(const char* file, int* w, int* h) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file)) return NULL;
  image.format = PNG_FORMAT_RGB;
  uint8_t* rgb = malloc(PNG_IMAGE_SIZE(image));
  if (!rgb || !png_image_finish_read(&image, NULL, rgb, 0, NULL)) {
    png_image_free(&image);
    free(rgb);
    return NULL;
  }
  *w = (int)image.width;
  *h = (int)image.height;
  return rgb;
}

/* The cache holds "<device>-<inode>-<mtime>-<size>.rgb": a header of two ints and the pixels. It keeps the
 * few newest: the tests ask about the screenshot they just took, now and then about the one before. */
enum { cacheKeep = 4 };

static void cacheName(const char* dir, const struct stat* st, char* out, size_t n) {
  snprintf(out, n, "%s/%llx-%llx-%lld.%09ld-%lld.rgb", dir, (unsigned long long)st->st_dev,
           (unsigned long long)st->st_ino, (long long)st->st_mtim.tv_sec, st->st_mtim.tv_nsec, (long long)st->st_size);
}

static void cachePrune(const char* dir) {
  struct {
    char name[256];
    struct timespec at;
  } kept[cacheKeep + 1];
  int n = 0;
  DIR* d = opendir(dir);
  if (!d) return;
  char path[4400];
  for (struct dirent* e; (e = readdir(d));) {
    size_t len = strlen(e->d_name);
    struct stat st;
    if (len < 5 || len >= sizeof kept[0].name || strcmp(e->d_name + len - 4, ".rgb") != 0) continue;
    snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
    if (stat(path, &st) != 0) continue;
    /* kept: the newest, oldest last; what falls off the end goes */
    int k = n;
    while (k > 0 && (kept[k - 1].at.tv_sec < st.st_mtim.tv_sec ||
                     (kept[k - 1].at.tv_sec == st.st_mtim.tv_sec && kept[k - 1].at.tv_nsec < st.st_mtim.tv_nsec))) {
      if (k < cacheKeep + 1) kept[k] = kept[k - 1];
      --k;
    }
    if (k < cacheKeep + 1) {
      strcpy(kept[k].name, e->d_name);
      kept[k].at = st.st_mtim;
    }
    if (n < cacheKeep + 1) ++n;
    if (n == cacheKeep + 1) {
      snprintf(path, sizeof path, "%s/%s", dir, kept[cacheKeep].name);
      unlink(path);
      n = cacheKeep;
    }
  }
  closedir(d);
}

static Image load(const char* file) {
  Image im = {0, 0, NULL};
  const char* dir = getenv("VELTO_SHOT_CACHE");
  struct stat st;
  if (stat(file, &st) != 0) die("no such screenshot");
  char name[4096];
  if (dir && *dir) {
    cacheName(dir, &st, name, sizeof name);
    int fd = open(name, O_RDONLY);
    struct stat cs;
    if (fd >= 0 && fstat(fd, &cs) == 0 && cs.st_size > 8) {
      void* map = mmap(NULL, cs.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);
      if (map != MAP_FAILED) {
        const int* head = map;
        if ((off_t)head[0] * head[1] * 3 + 8 == cs.st_size) {
          im.w = head[0];
          im.h = head[1];
          im.px = (const uint8_t*)map + 8;
          return im;
        }
        munmap(map, cs.st_size);
      }
    } else if (fd >= 0) {
      close(fd);
    }
  }
  uint8_t* rgb = readPng(file, &im.w, &im.h);
  if (!rgb) die("cannot read the screenshot");
  im.px = rgb;
  if (dir && *dir) {
    mkdir(dir, 0700);
    char tmp[4200];
    snprintf(tmp, sizeof tmp, "%s.%d", name, (int)getpid());
    FILE* f = fopen(tmp, "wb");
    if (f) {
      int head[2] = {im.w, im.h};
      int ok = fwrite(head, sizeof head, 1, f) == 1 && fwrite(rgb, (size_t)im.w * im.h * 3, 1, f) == 1;
      ok = fclose(f) == 0 && ok;
      if (ok && rename(tmp, name) == 0)
        cachePrune(dir);
      else
        unlink(tmp);
    }
  }
  return im;
}

/* ---- the screen ---- */
static int grab(const char* which, const char* file) {
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) die("cannot open the display");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t win = strcmp(which, "root") == 0 ? screen->root : (xcb_window_t)strtoul(which, NULL, 0);
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), NULL);
  xcb_translate_coordinates_reply_t* at =
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, screen->root, 0, 0), NULL);
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, win), NULL);
  if (!geo || !at || !attrs) die("no such window");
  int w = geo->width, h = geo->height;
  /* the part of the window on the screen; the rest stays black */
  int x0 = at->dst_x < 0 ? -at->dst_x : 0, y0 = at->dst_y < 0 ? -at->dst_y : 0;
  int x1 = at->dst_x + w > screen->width_in_pixels ? screen->width_in_pixels - at->dst_x : w;
  int y1 = at->dst_y + h > screen->height_in_pixels ? screen->height_in_pixels - at->dst_y : h;
  uint8_t* rgb = calloc((size_t)w * h, 3);
  if (!rgb) die("out of memory");
  if (x1 > x0 && y1 > y0) {
    xcb_visualtype_t* visual = NULL;
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == attrs->visual) {
          visual = v.data;
          break;
        }
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) die("the window's visual is not true colour");
    uint32_t masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    int shifts[3], bits[3];
    for (int k = 0; k < 3; ++k) {
      shifts[k] = masks[k] ? __builtin_ctz(masks[k]) : 0;
      bits[k] = __builtin_popcount(masks[k]);
    }
    int bpp = 0;
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); f.rem; xcb_format_next(&f))
      if (f.data->depth == geo->depth) bpp = f.data->bits_per_pixel;
    if (bpp != 32 && bpp != 24) die("the window's pixels are neither 24 nor 32 bits");
    xcb_generic_error_t* error = NULL;
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, x0, y0, x1 - x0, y1 - y0, ~0u), &error);
    if (!image) die("the window's pixels could not be read");
    const uint8_t* data = xcb_get_image_data(image);
    int bytes = bpp / 8, stride = (int)(xcb_get_image_data_length(image) / (y1 - y0));
    int big = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const uint8_t* p = data + (size_t)(y - y0) * stride + (size_t)(x - x0) * bytes;
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k) v |= (uint32_t)p[big ? bytes - 1 - k : k] << (8 * k);
        uint8_t* q = rgb + ((size_t)y * w + x) * 3;
        for (int k = 0; k < 3; ++k) {
          uint32_t part = (v & masks[k]) >> shifts[k];
          q[k] = bits[k] >= 8 ? (uint8_t)(part >> (bits[k] - 8)) : (uint8_t)(part * 255 / ((1u << bits[k]) - 1));
        }
      }
    free(image);
  }
  free(geo);
  free(at);
  free(attrs);
  xcb_disconnect(c);
  int ok = writePng(file, w, h, rgb);
  free(rgb);
  if (!ok) die("cannot write the screenshot");
  return 0;
}

/* ---- areas ---- */
typedef struct {
  int x, y, w, h;
} Area;

static int number(const char** s, int* out) {
  char* end;
  long v = strtol(*s, &end, 10);
  if (end == *s) return 0;
  *out = (int)v;
  *s = end;
  return 1;
}

/* GEOMETRY, clipped to the image; an empty area when nothing of it is left */
static Area area(const char* g, const Image* im) {
  int w, h, x = 0, y = 0;
  const char* s = g;
  if (!number(&s, &w) || *s++ != 'x' || !number(&s, &h)) die("a geometry is WxH+X+Y");
  if (*s == '+' || *s == '-') {
    if (!number(&s, &x) || !number(&s, &y)) die("a geometry is WxH+X+Y");
  }
  if (*s) die("a geometry is WxH+X+Y");
  Area a = {x, y, w, h};
  if (a.x < 0) a.w += a.x, a.x = 0;
  if (a.y < 0) a.h += a.y, a.y = 0;
  if (a.x + a.w > im->w) a.w = im->w - a.x;
  if (a.y + a.h > im->h) a.h = im->h - a.y;
  if (a.w < 0 || a.h < 0 || a.x >= im->w || a.y >= im->h) a.w = a.h = 0;
  return a;
}

/* ---- tests: expressions over a pixel or an area ---- */
enum Op { NUM, VAR, DIST, SHARE, NEG, NOT, ADD, SUB, MUL, DIV, LT, LE, GT, GE, EQ, NE, AND, OR };
enum Var { R, G, B, I, S, L, MEAN_R, MEAN_G, MEAN_B, MEAN, MIN, MAX };
typedef struct Node {
  enum Op op;
  double value; /* NUM; DIST: packed colour */
  int var;
  struct Node *a, *b;
} Node;

static const char* src;
static Node* node(enum Op op, Node* a, Node* b) {
  Node* n = calloc(1, sizeof *n);
  n->op = op;
  n->a = a;
  n->b = b;
  return n;
}
static void skip(void) {
  while (isspace((unsigned char)*src)) ++src;
}
static int eat(const char* t) {
  skip();
  size_t n = strlen(t);
  if (strncmp(src, t, n) != 0) return 0;
  /* "<" is not the start of "<=", nor "!" of "!=" */
  if (n == 1 && (t[0] == '<' || t[0] == '>' || t[0] == '!' || t[0] == '=') && src[1] == '=') return 0;
  src += n;
  return 1;
}
static Node* parseOr(void);
static Node* parsePrimary(void) {
  static const struct {
    const char* name;
    int var;
  } vars[] = {{"mean.r", MEAN_R}, {"mean.g", MEAN_G}, {"mean.b", MEAN_B}, {"mean", MEAN}, {"min", MIN}, {"max", MAX},
              {"r", R},           {"g", G},           {"b", B},           {"i", I},       {"s", S},     {"l", L}};
  skip();
  if (eat("(")) {
    Node* n = parseOr();
    if (!eat(")")) die("a ( without its )");
    return n;
  }
  if (eat("!")) return node(NOT, parsePrimary(), NULL);
  if (eat("-")) return node(NEG, parsePrimary(), NULL);
  if (isdigit((unsigned char)*src) || *src == '.') {
    char* end;
    Node* n = node(NUM, NULL, NULL);
    n->value = strtod(src, &end);
    src = end;
    return n;
  }
  if (eat("dist(")) {
    skip();
    unsigned colour;
    int used;
    if (sscanf(src, "#%6x%n", &colour, &used) != 1 || used != 7) die("dist takes a colour #RRGGBB");
    src += used;
    if (!eat(")")) die("dist( without its )");
    Node* n = node(DIST, NULL, NULL);
    n->value = colour;
    return n;
  }
  if (eat("share(")) {
    Node* n = node(SHARE, parseOr(), NULL);
    if (!eat(")")) die("share( without its )");
    return n;
  }
  for (size_t k = 0; k < sizeof vars / sizeof vars[0]; ++k) {
    size_t n = strlen(vars[k].name);
    if (strncmp(src, vars[k].name, n) == 0 && !isalnum((unsigned char)src[n]) && src[n] != '.') {
      src += n;
      Node* v = node(VAR, NULL, NULL);
      v->var = vars[k].var;
      return v;
    }
  }
  fprintf(stderr, "velto_shot: cannot read the test at \"%s\"\n", src);
  exit(2);
}
static Node* parseProduct(void) {
  Node* n = parsePrimary();
  for (;;) {
    if (eat("*"))
      n = node(MUL, n, parsePrimary());
    else if (eat("/"))
      n = node(DIV, n, parsePrimary());
    else
      return n;
  }
}
static Node* parseSum(void) {
  Node* n = parseProduct();
  for (;;) {
    if (eat("+"))
      n = node(ADD, n, parseProduct());
    else if (eat("-"))
      n = node(SUB, n, parseProduct());
    else
      return n;
  }
}
static Node* parseCompare(void) {
  Node* n = parseSum();
  static const struct {
    const char* text;
    enum Op op;
  } ops[] = {{"<=", LE}, {">=", GE}, {"==", EQ}, {"!=", NE}, {"<", LT}, {">", GT}};
  for (size_t k = 0; k < sizeof ops / sizeof ops[0]; ++k)
    if (eat(ops[k].text)) return node(ops[k].op, n, parseSum());
  return n;
}
static Node* parseAnd(void) {
  Node* n = parseCompare();
  while (eat("&&")) n = node(AND, n, parseCompare());
  return n;
}
static Node* parseOr(void) {
  Node* n = parseAnd();
  while (eat("||")) n = node(OR, n, parseAnd());
  return n;
}
static Node* parse(const char* text) {
  src = text;
  Node* n = parseOr();
  skip();
  if (*src) {
    fprintf(stderr, "velto_shot: cannot read the test at \"%s\"\n", src);
    exit(2);
  }
  return n;
}

typedef struct {
  const uint8_t* p; /* the pixel, or NULL over an area */
  const Image* im;
  Area a;
  double stats[6]; /* mean.r mean.g mean.b mean min max */
} Ctx;

static double eval(const Node* n, const Ctx* c);
static double share(const Node* test, const Ctx* c) {
  if (c->a.w * c->a.h == 0) return 0;
  long hits = 0;
  Ctx pc = *c;
  for (int y = c->a.y; y < c->a.y + c->a.h; ++y)
    for (int x = c->a.x; x < c->a.x + c->a.w; ++x) {
      pc.p = c->im->px + ((size_t)y * c->im->w + x) * 3;
      hits += eval(test, &pc) != 0;
    }
  return (double)hits / ((double)c->a.w * c->a.h);
}
static double eval(const Node* n, const Ctx* c) {
  switch (n->op) {
    case NUM:
      return n->value;
    case VAR: {
      if (n->var >= MEAN_R) return c->stats[n->var - MEAN_R];
      if (!c->p) die("r, g, b, i, s and l are a pixel's: over an area, ask mean.r ... or share(...)");
      double r = c->p[0] / 255.0, g = c->p[1] / 255.0, b = c->p[2] / 255.0;
      double hi = fmax(r, fmax(g, b)), lo = fmin(r, fmin(g, b)), l = (hi + lo) / 2;
      switch (n->var) {
        case R:
          return r;
        case G:
          return g;
        case B:
          return b;
        case I:
          return 0.212656 * r + 0.715158 * g + 0.072186 * b;
        case L:
          return l;
        default:
          return hi - lo <= 0 ? 0 : (hi - lo) / (l <= 0.5 ? 2 * l : 2 - 2 * l);
      }
    }
    case DIST: {
      if (!c->p) die("dist is a pixel's");
      unsigned colour = (unsigned)n->value;
      double d = 0;
      for (int k = 0; k < 3; ++k) {
        double e = (c->p[k] - (double)((colour >> (16 - 8 * k)) & 0xff)) / 255.0;
        d += e * e;
      }
      return sqrt(d / 3);
    }
    case SHARE:
      if (c->p) die("share is an area's");
      return share(n->a, c);
    case NEG:
      return -eval(n->a, c);
    case NOT:
      return !eval(n->a, c);
    case ADD:
      return eval(n->a, c) + eval(n->b, c);
    case SUB:
      return eval(n->a, c) - eval(n->b, c);
    case MUL:
      return eval(n->a, c) * eval(n->b, c);
    case DIV:
      return eval(n->a, c) / eval(n->b, c);
    case LT:
      return eval(n->a, c) < eval(n->b, c);
    case LE:
      return eval(n->a, c) <= eval(n->b, c);
    case GT:
      return eval(n->a, c) > eval(n->b, c);
    case GE:
      return eval(n->a, c) >= eval(n->b, c);
    case EQ:
      return eval(n->a, c) == eval(n->b, c);
    case NE:
      return eval(n->a, c) != eval(n->b, c);
    case AND:
      return eval(n->a, c) && eval(n->b, c);
    case OR:
      return eval(n->a, c) || eval(n->b, c);
  }
  return 0;
}

static Ctx areaCtx(const Image* im, Area a) {
  Ctx c = {NULL, im, a, {0, 0, 0, 0, 1, 0}};
  double sum[3] = {0, 0, 0};
  int lo = 255, hi = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) {
      const uint8_t* p = im->px + ((size_t)y * im->w + x) * 3;
      for (int k = 0; k < 3; ++k) {
        sum[k] += p[k];
        if (p[k] < lo) lo = p[k];
        if (p[k] > hi) hi = p[k];
      }
    }
  double n = (double)a.w * a.h;
  if (n > 0) {
    for (int k = 0; k < 3; ++k) c.stats[k] = sum[k] / n / 255.0;
    c.stats[3] = (sum[0] + sum[1] + sum[2]) / (3 * n) / 255.0;
    c.stats[4] = lo / 255.0;
    c.stats[5] = hi / 255.0;
  }
  return c;
}

static int holds(const Node* test, const Image* im, int x, int y) {
  Ctx c = {im->px + ((size_t)y * im->w + x) * 3, im, {0, 0, 0, 0}, {0}};
  return eval(test, &c) != 0;
}

/* ---- the queries ---- */
static int spans(const Image* im, Area a, int alongX, int join, double level, const Node* test) {
  int n = alongX ? a.w : a.h, across = alongX ? a.h : a.w, open = 0, first = 0, last = 0;
  for (int k = 0; k < n; ++k) {
    int hits = 0;
    for (int j = 0; j < across; ++j)
      hits += alongX ? holds(test, im, a.x + k, a.y + j) : holds(test, im, a.x + j, a.y + k);
    if (!(hits > 0 && (double)hits / across > level)) continue;
    if (open && k - last - 1 <= join) {
      last = k;
    } else {
      if (open) printf("%d %d\n", (alongX ? a.x : a.y) + first, (alongX ? a.x : a.y) + last);
      first = last = k;
      open = 1;
    }
  }
  if (open) printf("%d %d\n", (alongX ? a.x : a.y) + first, (alongX ? a.x : a.y) + last);
  return 0;
}

static int box(const Image* im, Area a, const Node* test, const Image* before) {
  int x0 = a.x + a.w, y0 = a.y + a.h, x1 = -1, y1 = -1;
  long count = 0;
  for (int y = a.y; y < a.y + a.h; ++y)
    for (int x = a.x; x < a.x + a.w; ++x) {
      if (!holds(test, im, x, y) || (before && holds(test, before, x, y))) continue;
      ++count;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      if (y > y1) y1 = y;
    }
  if (!count) {
    if (before) printf("0x0+0+0 0\n");
    return 1;
  }
  if (before)
    printf("%dx%d+%d+%d %ld\n", x1 - x0 + 1, y1 - y0 + 1, x0, y0, count);
  else
    printf("%dx%d+%d+%d\n", x1 - x0 + 1, y1 - y0 + 1, x0, y0);
  return 0;
}

static int query(const char* file, int argc, char** argv) {
  const char* q = argv[0];
  Image im = load(file);
  Area whole = {0, 0, im.w, im.h};
#define NEED(n)                                                          \
  if (argc != (n) + 1) {                                                 \
    fprintf(stderr, "velto_shot: %s takes %d arguments\n", q, (int)(n)); \
    return 2;                                                            \
  }
  if (strcmp(q, "spans") == 0) {
    NEED(5);
    if (strcmp(argv[2], "x") != 0 && strcmp(argv[2], "y") != 0) die("spans go along x or y");
    return spans(&im, area(argv[1], &im), argv[2][0] == 'x', atoi(argv[3]), atof(argv[4]), parse(argv[5]));
  }
  if (strcmp(q, "is") == 0) {
    NEED(2);
    Ctx c = areaCtx(&im, area(argv[1], &im));
    if (c.a.w * c.a.h == 0) return 1;
    return eval(parse(argv[2]), &c) != 0 ? 0 : 1;
  }
  if (strcmp(q, "count") == 0) {
    NEED(2);
    Area a = area(argv[1], &im);
    const Node* test = parse(argv[2]);
    long n = 0;
    for (int y = a.y; y < a.y + a.h; ++y)
      for (int x = a.x; x < a.x + a.w; ++x) n += holds(test, &im, x, y);
    printf("%ld\n", n);
    return 0;
  }
  if (strcmp(q, "box") == 0) {
    NEED(2);
    return box(&im, area(argv[1], &im), parse(argv[2]), NULL);
  }
  if (strcmp(q, "pixel") == 0) {
    NEED(2);
    int x = atoi(argv[1]), y = atoi(argv[2]);
    if (x < 0 || y < 0 || x >= im.w || y >= im.h) return 1;
    const uint8_t* p = im.px + ((size_t)y * im.w + x) * 3;
    printf("#%02X%02X%02X\n", p[0], p[1], p[2]);
    return 0;
  }
  if (strcmp(q, "colours") == 0) {
    NEED(0);
    uint8_t* seen = calloc(1 << 21, 1);
    long n = 0;
    for (size_t k = 0; k < (size_t)im.w * im.h; ++k) {
      const uint8_t* p = im.px + k * 3;
      uint32_t v = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
      if (!(seen[v >> 3] & (1 << (v & 7)))) seen[v >> 3] |= 1 << (v & 7), ++n;
    }
    printf("%ld\n", n);
    return 0;
  }
  if (strcmp(q, "differ") == 0) {
    if (argc != 2 && argc != 3) die("differ takes FILE2 [GEOMETRY]");
    Image other = load(argv[1]);
    if (other.w != im.w || other.h != im.h) die("the two screenshots differ in size");
    Area a = argc == 3 ? area(argv[2], &im) : whole;
    long n = 0;
    for (int y = a.y; y < a.y + a.h; ++y)
      for (int x = a.x; x < a.x + a.w; ++x) {
        size_t k = ((size_t)y * im.w + x) * 3;
        n += memcmp(im.px + k, other.px + k, 3) != 0;
      }
    printf("%ld\n", n);
    return 0;
  }
  if (strcmp(q, "gained") == 0) {
    NEED(2);
    Image after = load(argv[1]);
    if (after.w != im.w || after.h != im.h) die("the two screenshots differ in size");
    box(&after, whole, parse(argv[2]), &im);
    return 0;
  }
  if (strcmp(q, "sum") == 0) {
    NEED(1);
    Area a = area(argv[1], &im);
    uint64_t hash = 1469598103934665603ull; /* FNV-1a */
    for (int y = a.y; y < a.y + a.h; ++y)
      for (int x = 0; x < a.w * 3; ++x) hash = (hash ^ im.px[((size_t)y * im.w + a.x) * 3 + x]) * 1099511628211ull;
    printf("%016llx\n", (unsigned long long)hash);
    return 0;
  }
  fprintf(stderr, "velto_shot: no query %s\n", q);
  return 2;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "grab") == 0) return grab(argv[2], argv[3]);
  if (argc >= 3) return query(argv[1], argc - 2, argv + 2);
  fprintf(stderr, "usage: %s grab WINDOW|root FILE | %s FILE QUERY ARGS...\n", argv[0], argv[0]);
  return 2;
}
