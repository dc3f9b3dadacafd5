/* The C interface through its header only: discovery and settings, runs on the caller's buffer
 * with any stride, progress and cancel, errors returned as results, and hosts shared by threads
 * or run side by side. Compiled as C. */
#include <math.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filterhost.h"

/* Not guarded against threads, so just the thread running main adds to it. Worker threads count in
   their own GridRun, and main folds those counts in after joining them. The callbacks may use
   CHECK because a run calls them on the thread that started it, here main's. */
static int failures = 0;

/* A failed check prints and carries on, so code that needs the condition to hold must test it
   again before using the result. The do/while makes the macro one statement, which lets it stand
   as the body of an if or for without braces. */
#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);                               \
            ++failures;                                                                                      \
        }                                                                                                    \
    } while (0)

/* Compares the exact bundle name, case included, and gives its index in discovery order, so the
   tests need not assume an order. Callers must handle -1 before using it as an index. */
static int FindBundle(fh_host* host, const char* name)
{
    for (int i = 0; i < fh_bundle_count(host); ++i)
        if (strcmp(fh_bundle_name(host, i), name) == 0)
            return i;
    return -1;
}

/* On 1, setting is left holding the match, since the loop stops there. On 0 it holds whatever was
   read last, or nothing if no setting was read. */
static int FindSetting(fh_host* host, int bundle, const char* name, fh_setting* setting)
{
    for (int i = 0; i < fh_setting_count(host, bundle); ++i)
        if (fh_setting_info(host, bundle, i, setting) == FH_OK && strcmp(setting->name, name) == 0)
            return 1;
    return 0;
}

/* A white page with a black box outline split by a vertical line: two enclosed areas. */
static void DrawPage(unsigned char* pixels, int width, int height, int channels, size_t stride)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            /* On a 40 x 30 page the box has uprights at x = 4 and 35, bars at y = 4 and 25, and
               the divider at x = 20. That encloses areas 15 and 14 pixels wide, with a margin of 4
               white pixels around the box. */
            int ink = ((x == 4 || x == width - 5) && y >= 4 && y <= height - 5) ||
                      ((y == 4 || y == height - 5) && x >= 4 && x <= width - 5) ||
                      (x == width / 2 && y >= 4 && y <= height - 5);
            /* Rows are placed by stride but only width * channels bytes of each are written, so
               padding after a row keeps what it held. Equal samples of 0 or 255 give black and
               white in both grey and RGB. */
            for (int c = 0; c < channels; ++c)
                pixels[(size_t)y * stride + (size_t)x * channels + c] = ink ? 0 : 255;
        }
}

static void TestDiscovery(fh_host* host)
{
    CHECK(fh_version() == FH_VERSION);
    int quiltor = FindBundle(host, "Quiltor");
    int sprend = FindBundle(host, "SprendPro");
    CHECK(quiltor >= 0 && sprend >= 0);
    /* CHECK does not stop the test, and the calls below would otherwise look up settings at index
       -1 and read an unfilled s. */
    if (quiltor < 0 || sprend < 0)
        return;
    CHECK(strcmp(fh_bundle_title(host, sprend), "Sprend Pro") == 0);
    fh_setting s;
    CHECK(FindSetting(host, sprend, "maxLevel", &s));
    CHECK(strcmp(s.type, "integer") == 0 && s.has_range && s.minimum == 1 && s.maximum == 300);
    CHECK(strcmp(s.default_value, "256") == 0 && s.description[0] != '\0');
    CHECK(FindSetting(host, sprend, "white", &s) && strcmp(s.type, "boolean") == 0 && !s.has_range);
    CHECK(strcmp(s.default_value, "false") == 0);
    CHECK(FindSetting(host, quiltor, "flagColor", &s) && strcmp(s.type, "colour") == 0);
    CHECK(strcmp(s.default_value, "#ff00ff") == 0);
    /* The count itself is the first index past the end, the nearest one that must be refused. */
    CHECK(fh_setting_info(host, quiltor, fh_setting_count(host, quiltor), &s) == FH_BAD_ARGUMENT);
    CHECK(fh_bundle_name(host, -1) == NULL && fh_bundle_name(host, 999) == NULL);
}

/* These counters are never reset, so the exact count checked in TestRunWithStride holds only while
   a single run in the program uses CountSteps. last_step starts at -1 to tell "never called" from
   step 0. */
static int steps_seen = 0;
static int last_step = -1;
static void CountSteps(void* user, int step, const char* bundle, const fh_image* image)
{
    (void)user;
    (void)image;
    ++steps_seen;
    last_step = step;
    /* The callback is skipped for the last step, so in the chain Quiltor,SprendPro only Quiltor
       may be reported. */
    CHECK(strcmp(bundle, "Quiltor") == 0);
}

static int progress_calls = 0;
static int CountProgress(void* user, int step, int steps, const char* bundle, long done, long total)
{
    (void)user;
    (void)bundle;
    /* Steps count from 0, so step stays below steps, while done may reach total. */
    CHECK(step >= 0 && step < steps && done >= 0 && done <= total);
    ++progress_calls;
    return 0;
}

static int CancelAtOnce(void* user, int step, int steps, const char* bundle, long done, long total)
{
    (void)user, (void)step, (void)steps, (void)bundle, (void)done, (void)total;
    /* Non-zero on the very first report stops the run as early as a callback can. */
    return 1;
}

/* The same page with a tight and a padded stride gives the same flats, and the padding is kept. */
static void TestRunWithStride(fh_host* host)
{
    /* A tight row is 40 * 3 = 120 bytes and a padded one 133. The odd stride puts rows at
       unaligned offsets, so code that assumes aligned or packed rows shows up as a difference. */
    enum { W = 40, H = 30, C = 3, PAD = 13 };
    size_t tight = W * C, padded = W * C + PAD;
    unsigned char* a = malloc(tight * H);
    unsigned char* b = malloc(padded * H);
    DrawPage(a, W, H, C, tight);
    /* The fill must come before the drawing: DrawPage overwrites 120 bytes of each row and leaves
       the last 13 at 0x5a, the mark looked for after the run. */
    memset(b, 0x5a, padded * H);
    DrawPage(b, W, H, C, padded);
    /* Both runs take the same settings, and the byte comparison below also needs the random
       colours to repeat from run to run on the same page. */
    const char* settings[] = {"Quiltor.randomColors=true", "SprendPro.maxLevel=20"};
    fh_image ia = {a, W, H, C, FH_RGB, tight, 600, 600};
    fh_image ib = {b, W, H, C, FH_RGB, padded, 600, 600};
    CHECK(fh_run_chain(host, "Quiltor,SprendPro", &ia, settings, 2, CountProgress, CountSteps, NULL) ==
          FH_OK);
    CHECK(fh_last_message(host)[0] == '\0');
    /* Two steps give one call, for step 0, as the last step is not reported. */
    CHECK(steps_seen == 1 && last_step == 0);
    CHECK(progress_calls >= 2);
    /* Lower case and the display name "sprend pro" must find the same bundles as the first call.
       The null callbacks must not matter, nor change the pixels. */
    CHECK(fh_run_chain(host, "quiltor,sprend pro", &ib, settings, 2, NULL, NULL, NULL) == FH_OK);
    int same = 1, padKept = 1, inkLeft = 0;
    for (int y = 0; y < H; ++y) {
        /* Row y starts at y * 120 in one buffer and y * 133 in the other. Only the 120 sample
           bytes are compared, as the padding exists on one side only. */
        same &= memcmp(a + y * tight, b + y * padded, tight) == 0;
        for (int p = 0; p < PAD; ++p)
            padKept &= b[y * padded + tight + p] == 0x5a;
        /* x counts bytes, one pixel at a time. A line pixel is black in all three samples; a
           single zero sample may belong to an ordinary flat colour. */
        for (size_t x = 0; x < tight; x += C)
            inkLeft |= a[y * tight + x] == 0 && a[y * tight + x + 1] == 0 && a[y * tight + x + 2] == 0;
    }
    CHECK(same);
    CHECK(padKept);
    CHECK(!inkLeft); /* SprendPro grew the flats under every line pixel */

    /* Cancelled: the pixels are as they were. */
    unsigned char* before = malloc(tight * H);
    /* The first run left its flats in this buffer, so the page is drawn afresh and copied before
       the run that is cancelled. */
    DrawPage(a, W, H, C, tight);
    memcpy(before, a, tight * H);
    CHECK(fh_run_chain(host, "Quiltor,SprendPro", &ia, NULL, 0, CancelAtOnce, NULL, NULL) == FH_CANCELLED);
    CHECK(strstr(fh_last_message(host), "cancel") != NULL);
    CHECK(memcmp(a, before, tight * H) == 0);
    free(before);
    free(a);
    free(b);
}

static void TestErrors(fh_host* host)
{
    /* 256 bytes hold any 8 x 8 image of up to four channels. The cases that describe something
       larger must be refused before a sample is touched. */
    unsigned char pixels[8 * 8 * 4];
    memset(pixels, 255, sizeof pixels);
    /* Many cases share a result code, so each also names a piece of the message, which shows that
       it was refused for the intended reason. The huge strides probe the size arithmetic: with 3
       rows, SIZE_MAX / 2 + 1 puts the last row at twice that, which wraps to 0 and would look
       harmless to a check of the product alone. */
    struct {
        const char* chain;
        fh_image image;
        const char* setting;
        fh_result expected;
        const char* inMessage;
    } cases[] = {
        {"Quiltor", {pixels, 8, 8, 3, FH_RGB, 24, 0, 0}, "tolerance=500x", FH_BAD_SETTING, "whole number"},
        {"Quiltor", {pixels, 8, 8, 3, FH_RGB, 24, 0, 0}, "nosuch=1", FH_BAD_SETTING, "nosuch"},
        {"Quiltor,SprendPro",
         {pixels, 8, 8, 3, FH_RGB, 24, 0, 0},
         "SprendPro.maxLevel=301",
         FH_BAD_SETTING,
         "1 to 300"},
        {"Quiltor,SprendPro", {pixels, 8, 8, 3, FH_RGB, 24, 0, 0}, "nosuch=1", FH_BAD_SETTING, "NAME.KEY"},
        {"Quiltor,Nothing", {pixels, 8, 8, 3, FH_RGB, 24, 0, 0}, NULL, FH_UNKNOWN_BUNDLE, "Nothing"},
        {"SprendPro", {pixels, 8, 8, 3, FH_LAB, 24, 0, 0}, NULL, FH_UNSUPPORTED_MODE, "Lab"},
        {"Quiltor", {pixels, 8, 8, 2, FH_RGB, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "channels"},
        {"Quiltor", {pixels, 8, 8, 3, FH_RGB, 23, 0, 0}, NULL, FH_BAD_ARGUMENT, "stride"},
        {"Quiltor", {pixels, 0, 8, 3, FH_RGB, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "0 x 8"},
        {"Quiltor", {pixels, 8, 8, 3, 2, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "mode 2"},
        {"Quiltor", {pixels, 8, 8, 3, -1, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "mode -1"},
        {"Quiltor", {pixels, 8, 8, 3, 1 << 30, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "mode"},
        {"Quiltor", {NULL, 8, 8, 3, FH_RGB, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "null"},
        {"Quiltor", {pixels, -8, 8, 3, FH_RGB, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "-8 x 8"},
        {"Quiltor", {pixels, 8, 30001, 3, FH_RGB, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "1 to 30000"},
        {"Quiltor", {pixels, 8, 8, -3, FH_RGB, 24, 0, 0}, NULL, FH_BAD_ARGUMENT, "not -3"},
        /* Strides whose last row would lie past the end of memory, or wrap to before the buffer. */
        {"Quiltor", {pixels, 8, 2, 3, FH_RGB, SIZE_MAX, 0, 0}, NULL, FH_BAD_ARGUMENT, "do not fit"},
        {"Quiltor", {pixels, 8, 3, 3, FH_RGB, SIZE_MAX / 2 + 1, 0, 0}, NULL, FH_BAD_ARGUMENT, "do not fit"},
        {"Quiltor", {pixels, 8, 30000, 3, FH_RGB, SIZE_MAX / 20000, 0, 0}, NULL, FH_BAD_ARGUMENT, "stride"},
        {"Quiltor",
         {(unsigned char*)(UINTPTR_MAX - 100), 8, 8, 3, FH_RGB, 24, 0, 0},
         NULL,
         FH_BAD_ARGUMENT,
         "end of memory"},
        {"Quiltor", {pixels, 8, 8, 3, FH_RGB, 24, -600, 600}, NULL, FH_BAD_ARGUMENT, "dpi"},
        {"Quiltor", {pixels, 8, 8, 3, FH_RGB, 24, 600, NAN}, NULL, FH_BAD_ARGUMENT, "dpi"},
        {"Quiltor", {pixels, 8, 8, 3, FH_RGB, 24, INFINITY, 600}, NULL, FH_BAD_ARGUMENT, "dpi"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* For a case without a setting the array holds a null pointer, and the count of 0 passed
           below keeps it from being read. */
        const char* settings[] = {cases[i].setting};
        fh_result r = fh_run_chain(host, cases[i].chain, &cases[i].image, settings, cases[i].setting ? 1 : 0,
                                   NULL, NULL, NULL);
        /* Reported by hand rather than with CHECK, which would print the same expression for every
           row and not say which case failed. */
        if (r != cases[i].expected || !strstr(fh_last_message(host), cases[i].inMessage)) {
            fprintf(stderr, "case %zu: result %d, message \"%s\"\n", i, (int)r, fh_last_message(host));
            ++failures;
        }
    }
    /* With no host there is nowhere to keep a message, so only the result is checked. */
    CHECK(fh_run_chain(NULL, "Quiltor", NULL, NULL, 0, NULL, NULL, NULL) == FH_BAD_ARGUMENT);
    const char* one[] = {"tolerance=3"};
    fh_image fine = {pixels, 8, 8, 3, FH_RGB, 24, 0, 0};
    /* The array holds one pointer while the count claims SIZE_MAX, so the count has to be refused
       before the array is walked. */
    CHECK(fh_run_chain(host, "Quiltor", &fine, one, SIZE_MAX, NULL, NULL, NULL) == FH_BAD_ARGUMENT);
    CHECK(strstr(fh_last_message(host), "settings cannot be") != NULL);

    const char* nowhere[] = {"/nonexistent/plugins"};
    /* A folder that does not exist still gives a host, just an empty one. Running on it must say
       FH_NO_BUNDLES, not FH_UNKNOWN_BUNDLE, although Quiltor is unknown to it as well. */
    fh_host* empty = fh_host_open(nowhere, 1);
    CHECK(empty && fh_bundle_count(empty) == 0);
    fh_image image = {pixels, 8, 8, 3, FH_RGB, 24, 0, 0};
    CHECK(fh_run_chain(empty, "Quiltor", &image, NULL, 0, NULL, NULL, NULL) == FH_NO_BUNDLES);
    fh_host_close(empty);
}

/* What filterhost's layered files hold: the Hem layer of the made-up fourth filter exactly where it
 * inked, in its declared colour or the one given, as a colour of the image's mode. */
static void TestDeclaredLayers(fh_host* host)
{
    /* The default chain is sorted by declared order, lowest first, so Hemline's 15 has to place it
       between GapCloser and Quiltor. */
    CHECK(strcmp(fh_default_chain(host), "GapCloser,Hemline,Quiltor,SprendPro") == 0);
    int hemline = FindBundle(host, "Hemline");
    int order = 0;
    CHECK(hemline >= 0 && fh_bundle_chain_order(host, hemline, &order) == 1 && order == 15);
    enum { W = 12, H = 9 };
    struct {
        fh_mode mode;
        int channels;
        const char* setting;
        /* Compared for the grey case only; the RGB cases work out their colour from whether a
           setting was given. */
        unsigned char colour;
    } cases[] = {
        {FH_RGB, 3, NULL, 0},
        {FH_RGB, 3, "hemColor=#0000ff", 0},
        /* A grey page holds the grey of the colour's luminance (sRGB magenta: 145), as the host's
         * colour services give it to a plug-in that draws it, not the luma of its coded values (105). */
        {FH_GREY, 1, "hemColor=#ff00ff", 145},
    };
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        /* Sized for RGB, 324 bytes; the grey case uses the first 108 with a row stride of 12. */
        unsigned char pixels[W * H * 3];
        memset(pixels, 255, sizeof pixels);
        fh_image image = {pixels, W, H, cases[c].channels, cases[c].mode, (size_t)W * cases[c].channels,
                          0,      0};
        const char* settings[1] = {cases[c].setting};
        /* Passing one image as both page and flats runs in place, which needs FH_KEEP_MODE so that
           the flats have the mode and channels of the buffer they go into. */
        fh_result result = fh_run_chain_layers(host, "Hemline", &image, &image, FH_KEEP_MODE, settings,
                                               cases[c].setting ? 1 : 0, NULL, NULL);
        CHECK(result == FH_OK);
        if (result != FH_OK) {
            fprintf(stderr, "%s\n", fh_last_message(host));
            continue;
        }
        CHECK(fh_flats_made(host) == 1);
        fh_layer layer;
        CHECK(fh_layer_count(host) == 1);
        /* Without a layer the struct would stay unfilled and the checks below would read garbage. */
        if (fh_layer_count(host) != 1 || fh_layer_info(host, 0, &layer) != FH_OK)
            continue;
        CHECK(strcmp(layer.name, "Hem") == 0);
        /* The declared colour is green (0, 255, 0); with hemColor=#0000ff the layer must be (0, 0,
           255). */
        if (cases[c].mode == FH_RGB)
            CHECK(layer.colour[0] == 0 && layer.colour[1] == (cases[c].setting ? 0 : 255) &&
                  layer.colour[2] == (cases[c].setting ? 255 : 0));
        else
            CHECK(layer.colour[0] == cases[c].colour);
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int edge = x == 0 || y == 0 || x == W - 1 || y == H - 1;
                /* Coverage is one byte per pixel with no padding, while the pixel index is scaled
                   by the channels and only the first sample is read. The two run opposite ways: on
                   the edge, 38 of the 108 pixels, coverage is 255 and the sample 0. In the grey
                   case this also shows that the page holds ink at 0 while the layer carries the
                   colour 145. */
                wrong += layer.coverage[y * W + x] != (edge ? 255 : 0) ||
                         pixels[(size_t)(y * W + x) * (size_t)cases[c].channels] != (edge ? 0 : 255);
            }
        CHECK(wrong == 0);
    }
    /* The last run gathered one layer, so index 1 is just past the end. The compound literal only
       gives the call somewhere to write. */
    CHECK(fh_layer_info(host, 1, &(fh_layer){0}) == FH_BAD_ARGUMENT);
    /* A plain run gathers no layers. */
    unsigned char pixels[W * H * 3];
    memset(pixels, 255, sizeof pixels);
    fh_image image = {pixels, W, H, 3, FH_RGB, W * 3, 0, 0};
    /* The layers of the earlier run must be gone: the count falls from 1 to 0. */
    CHECK(fh_run_chain(host, "Hemline", &image, NULL, 0, NULL, NULL, NULL) == FH_OK &&
          fh_layer_count(host) == 0);
}

/* The editors' settings text, parsed as every client parses settings. */
static void TestSettingsText(fh_host* host)
{
    /* One text covers a bare name, an empty quoted value, and both separators. The bare maxLevel
       is accepted here and gets its bundle's name, whereas fh_run_chain refuses a pair without a
       bundle in a chain of two. */
    CHECK(fh_parse_settings(host, "Quiltor,SprendPro", "maxLevel=40 Quiltor.palette=\"\";white=true") ==
          FH_OK);
    CHECK(fh_parsed_count(host) == 3);
    /* The count is tested again because a failed CHECK above does not stop the test, and strcmp
       needs three real strings. */
    CHECK(fh_parsed_count(host) == 3 && strcmp(fh_parsed_setting(host, 0), "SprendPro.maxLevel=40") == 0 &&
          strcmp(fh_parsed_setting(host, 1), "Quiltor.palette=") == 0 &&
          strcmp(fh_parsed_setting(host, 2), "SprendPro.white=true") == 0);
    struct {
        const char* text;
        const char* said;
    } refused[] = {
        /* A quoted newline: GIMP once put "SprendPro.wh" into the Flats layer's pixels. */
        {"\"SprendPro.maxLevel=40\nSprendPro.white=true\"", "control character"},
        {"SprendPro.maxLevel=\"40", "not closed"},
        {"SprendPro.maxLevel=400", "SprendPro.maxLevel=400: above the range"},
        {"SprendPro.maxLevel", "not NAME=VALUE"},
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        CHECK(fh_parse_settings(host, "SprendPro", refused[i].text) == FH_BAD_SETTING);
        CHECK(strstr(fh_last_message(host), refused[i].said) != NULL);
        /* The message is shown in an editor, so it must not mention the command line's option. */
        CHECK(strstr(fh_last_message(host), "--set") == NULL);
        /* A refused text leaves no pairs behind, neither those of the earlier successful parse nor
           the ones before the faulty pair. */
        CHECK(fh_parsed_count(host) == 0);
    }
    /* A swatch file by name, from the host's presets, as on the command line. */
    CHECK(fh_parse_settings(host, "Quiltor", "palette=Tango") == FH_OK);
    /* The pair keeps the name as given; it is not replaced by the path of the file that was found. */
    CHECK(fh_parsed_count(host) == 1 && strcmp(fh_parsed_setting(host, 0), "Quiltor.palette=Tango") == 0);
    CHECK(fh_parse_settings(host, "Quiltor", "palette=NoSuchPalette") == FH_BAD_SETTING);
    CHECK(strstr(fh_last_message(host), "no swatch file named \"NoSuchPalette\"") != NULL);
    /* The palettes a dialog lists: the presets' first, each with its colours. */
    fh_palette palette;
    /* Keeps the first match only. Another source may hold a palette of the same name, and the
       lookup order puts the presets first, which the source check below depends on. */
    int tango = -1;
    for (int i = 0; i < fh_palette_count(host); ++i)
        if (fh_palette_info(host, i, &palette) == FH_OK && strcmp(palette.name, "Tango") == 0 && tango < 0)
            tango = i;
    CHECK(tango >= 0);
    /* Fetched again because the loop went on past the match and overwrote palette with later
       entries. */
    CHECK(fh_palette_info(host, tango, &palette) == FH_OK && strcmp(palette.source, "presets") == 0 &&
          palette.colours == 27 && strstr(palette.path, "Tango.aco") != NULL);
    CHECK(fh_palette_info(host, fh_palette_count(host), &palette) == FH_BAD_ARGUMENT);
    int quiltor = FindBundle(host, "Quiltor");
    fh_setting s;
    /* palette is the one Quiltor setting that may name a swatch file; each of the others must give
       an empty string, not null. */
    for (int i = 0; quiltor >= 0 && i < fh_setting_count(host, quiltor); ++i)
        if (fh_setting_info(host, quiltor, i, &s) == FH_OK)
            CHECK(strcmp(fh_setting_file_kind(host, quiltor, i),
                         strcmp(s.name, "palette") == 0 ? "swatches" : "") == 0);
}

/* A grey page gives RGB flats into an image of their own, as the same page in RGB does; in place
 * it stays grey; flats of the wrong size or mode are refused before anything runs. */
static void TestColourFlats(fh_host* host)
{
    enum { W = 40, H = 30 };
    unsigned char grey[W * H], rgb[W * H * 3], fromGrey[W * H * 3], fromRgb[W * H * 3];
    DrawPage(grey, W, H, 1, W);
    DrawPage(rgb, W, H, 3, W * 3);
    /* Starts as grey so that the first query has to write RGB, and the second has to write grey
       back. */
    fh_mode mode = FH_GREY;
    /* Quiltor is what turns a grey page into RGB flats: the chain with it gives RGB, SprendPro
       alone stays grey, and FH_KEEP_MODE overrides Quiltor's wish. */
    CHECK(fh_flats_mode(host, "Quiltor,SprendPro", FH_GREY, 0, &mode) == FH_OK && mode == FH_RGB);
    CHECK(fh_flats_mode(host, "SprendPro", FH_GREY, 0, &mode) == FH_OK && mode == FH_GREY);
    CHECK(fh_flats_mode(host, "Quiltor", FH_GREY, FH_KEEP_MODE, &mode) == FH_OK && mode == FH_GREY);
    CHECK(fh_flats_mode(host, "Nothing", FH_GREY, 0, &mode) == FH_UNKNOWN_BUNDLE);
    CHECK(fh_flats_mode(host, "Quiltor", -1, 0, &mode) == FH_BAD_ARGUMENT);

    fh_image page = {grey, W, H, 1, FH_GREY, W, 0, 0};
    /* This layout matches the page, but without FH_KEEP_MODE the chain makes RGB flats, so a
       one-channel target is refused. */
    fh_image wrong = {fromGrey, W, H, 1, FH_GREY, W, 0, 0};
    CHECK(fh_run_chain_to(host, "Quiltor,SprendPro", &page, &wrong, 0, NULL, 0, NULL, NULL, NULL) ==
          FH_BAD_ARGUMENT);
    fh_image out = {fromGrey, W, H, 3, FH_RGB, W * 3, 0, 0};
    CHECK(fh_run_chain_to(host, "Quiltor,SprendPro", &page, &out, 0, NULL, 0, NULL, NULL, NULL) == FH_OK);
    fh_image rgbPage = {rgb, W, H, 3, FH_RGB, W * 3, 0, 0};
    fh_image rgbOut = {fromRgb, W, H, 3, FH_RGB, W * 3, 0, 0};
    CHECK(fh_run_chain_to(host, "Quiltor,SprendPro", &rgbPage, &rgbOut, 0, NULL, 0, NULL, NULL, NULL) ==
          FH_OK);
    /* Equal bytes show that the grey page was treated as the same drawing in RGB, random choices
       and all. */
    CHECK(memcmp(fromGrey, fromRgb, sizeof fromRgb) == 0);
    /* The page can be used again since the runs above leave their input unchanged. In place the
       buffer has one byte per pixel, with no room for RGB flats. */
    CHECK(fh_run_chain(host, "Quiltor,SprendPro", &page, NULL, 0, NULL, NULL, NULL) == FH_OK);
}

/* Threads ------------------------------------------------------------------------------------ */

/* A grid of boxes: many areas, so that Quiltor draws many random colours. */
enum { GW = 97, GH = 61, GC = 3, GSTRIDE = GW * GC };
static void DrawGrid(unsigned char* pixels)
{
    /* Lines fall on every twelfth pixel. As 97 = 8 * 12 + 1 and 61 = 5 * 12 + 1, the last column
       and row are lines too, which closes all 8 * 5 = 40 boxes of 11 x 11 pixels. */
    for (int y = 0; y < GH; ++y)
        for (int x = 0; x < GW; ++x)
            memset(pixels + (size_t)y * GSTRIDE + (size_t)x * GC, (x % 12 == 0 || y % 12 == 0) ? 0 : 255, GC);
}

/* Shared by GridAlone and RunGrids: the flats can only be compared if both use the same settings
   and resolution. */
static const char* const kGridSettings[] = {"Quiltor.randomColors=true", "SprendPro.maxLevel=20"};

/* Each thread gets its own, so failures needs no lock; the starter reads it after the join.
   expected is shared by the threads and only read. */
struct GridRun {
    fh_host* host;
    const unsigned char* expected; /* the flats of a run alone */
    const char* badSetting;        /* runs this instead, which must fail with its own message */
    int repeats;
    int failures;
};

static void* RunGrids(void* arg)
{
    struct GridRun* run = arg;
    unsigned char* pixels = malloc((size_t)GSTRIDE * GH);
    for (int i = 0; i < run->repeats; ++i) {
        /* Drawn again for every repeat, because a successful run has replaced the lines with
           flats. */
        DrawGrid(pixels);
        fh_image image = {pixels, GW, GH, GC, FH_RGB, GSTRIDE, 600, 600};
        if (run->badSetting) {
            const char* settings[] = {run->badSetting};
            fh_result r = fh_run_chain(run->host, "Quiltor,SprendPro", &image, settings, 1, NULL, NULL, NULL);
            /* Adds at most 1 per run. The message must be this thread's own, even if another
               thread's run on the same host has succeeded in between. */
            run->failures += r != FH_BAD_SETTING || !strstr(fh_last_message(run->host), "nosuchSetting");
        } else {
            fh_result r =
                fh_run_chain(run->host, "Quiltor,SprendPro", &image, kGridSettings, 2, NULL, NULL, NULL);
            run->failures += r != FH_OK || fh_last_message(run->host)[0] != '\0' ||
                             memcmp(pixels, run->expected, (size_t)GSTRIDE * GH) != 0;
        }
    }
    free(pixels);
    return NULL;
}

/* Takes at most 8 runs, the size of the thread array. The runs must stay alive until it returns,
   as the threads work on them directly. */
static void RunThreads(struct GridRun* runs, int count)
{
    pthread_t threads[8];
    for (int i = 0; i < count; ++i)
        CHECK(pthread_create(&threads[i], NULL, RunGrids, &runs[i]) == 0);
    /* Joining all threads is what makes their failure counts readable and lets the caller free the
       expected flats or close the hosts. */
    for (int i = 0; i < count; ++i)
        pthread_join(threads[i], NULL);
}

/* Makes the reference flats while no other run is going on. The caller frees the buffer. */
static unsigned char* GridAlone(fh_host* host)
{
    unsigned char* expected = malloc((size_t)GSTRIDE * GH);
    DrawGrid(expected);
    fh_image image = {expected, GW, GH, GC, FH_RGB, GSTRIDE, 600, 600};
    CHECK(fh_run_chain(host, "Quiltor,SprendPro", &image, kGridSettings, 2, NULL, NULL, NULL) == FH_OK);
    return expected;
}

/* One host shared by four threads: the runs are serialised, each gives the flats of a run alone,
 * and each thread reads its own last message while another thread's calls fail. */
static void TestOneHostFromThreads(fh_host* host)
{
    unsigned char* expected = GridAlone(host);
    struct GridRun runs[4];
    /* Threads 0 to 2 make 9 good runs between them, while thread 3 makes 3 that must fail, so
       successes and failures mix on one host. */
    for (int i = 0; i < 4; ++i)
        runs[i] = (struct GridRun){host, expected, i == 3 ? "Quiltor.nosuchSetting=1" : NULL, 3, 0};
    RunThreads(runs, 4);
    for (int i = 0; i < 4; ++i)
        if (runs[i].failures) {
            fprintf(stderr, "one host, thread %d: %d of %d runs went wrong\n", i, runs[i].failures,
                    runs[i].repeats);
            ++failures;
        }
    free(expected);
}

/* Hosts side by side on their own threads give the flats of a run alone, random colours included. */
static void TestHostsSideBySide(const char* folder)
{
    fh_host* hosts[3];
    for (int i = 0; i < 3; ++i)
        hosts[i] = folder ? fh_host_open(&folder, 1) : fh_host_open(NULL, 0);
    /* The reference comes from the first host alone, so the runs also show that separate hosts
       agree with each other. */
    unsigned char* expected = GridAlone(hosts[0]);
    struct GridRun runs[3];
    for (int i = 0; i < 3; ++i)
        runs[i] = (struct GridRun){hosts[i], expected, NULL, 3, 0};
    RunThreads(runs, 3);
    for (int i = 0; i < 3; ++i) {
        if (runs[i].failures) {
            fprintf(stderr, "hosts side by side, host %d: %d of %d runs differ from a run alone\n", i,
                    runs[i].failures, runs[i].repeats);
            ++failures;
        }
        /* Closed only after RunThreads has joined every thread, since no thread may use a host
           after its close. */
        fh_host_close(hosts[i]);
    }
    free(expected);
}

/* A callback calling back into its own host: another run is refused, a close ignored, queries answered.
 */
static fh_result nested_result = FH_OK;
static int nested_named_the_callback = 0;
static int nested_bundles = 0;
static int CallBackIn(void* user, int step, int steps, const char* bundle, long done, long total)
{
    (void)step, (void)steps, (void)bundle, (void)done, (void)total;
    fh_host* host = user;
    /* Makes the nested call once: after it nested_result should be FH_BUSY, and later progress
       reports return here at once. */
    if (nested_result != FH_OK)
        return 0;
    unsigned char pixels[4 * 4 * 3];
    memset(pixels, 255, sizeof pixels);
    fh_image image = {pixels, 4, 4, 3, FH_RGB, 12, 0, 0};
    nested_result = fh_run_chain(host, "Quiltor", &image, NULL, 0, NULL, NULL, NULL);
    /* Read straight after the refused run, before another call on the host can replace the
       message. */
    nested_named_the_callback = strstr(fh_last_message(host), "callback") != NULL;
    /* The host is used again on the next line and by the run still in progress, so this works only
       because a close from a callback is ignored. */
    fh_host_close(host);
    nested_bundles = fh_bundle_count(host);
    return 0;
}

static void TestCallbackCallingBack(fh_host* host)
{
    unsigned char* pixels = malloc((size_t)GSTRIDE * GH);
    DrawGrid(pixels);
    fh_image image = {pixels, GW, GH, GC, FH_RGB, GSTRIDE, 0, 0};
    /* The host goes in as user too, which is how CallBackIn reaches the host whose run it is part
       of. */
    CHECK(fh_run_chain(host, "Quiltor", &image, NULL, 0, CallBackIn, NULL, host) == FH_OK);
    CHECK(nested_result == FH_BUSY && nested_named_the_callback);
    CHECK(nested_bundles == fh_bundle_count(host) && nested_bundles > 0);
    /* The nested call left its refusal as this thread's last message; the end of the outer run
       must replace it with an empty one. */
    CHECK(fh_last_message(host)[0] == '\0'); /* the outer run succeeded */
    free(pixels);
}

/* A callback that runs another host's chain through the bundle its own run is inside: the bundle's
 * globals are the process's, so the inner run is refused, and the outer one ends as a run alone. */
static fh_result other_host_result = FH_OK;
static int other_host_named_it = 0;
static int RunOtherHost(void* user, int step, int steps, const char* bundle, long done, long total)
{
    (void)steps, (void)bundle;
    fh_host* other = user;
    /* Only from inside the first step's bundle, not at a step's start between bundles. */
    if (other_host_result != FH_OK || step != 0 || (done == 0 && total == 1))
        return 0;
    unsigned char pixels[4 * 4 * 3];
    memset(pixels, 255, sizeof pixels);
    fh_image image = {pixels, 4, 4, 3, FH_RGB, 12, 0, 0};
    /* The other host has no run of its own going, so the refusal comes from the shared bundle.
       That is why the result is FH_PLUGIN_FAILED and not FH_BUSY. */
    other_host_result = fh_run_chain(other, "Quiltor", &image, NULL, 0, NULL, NULL, NULL);
    other_host_named_it = strstr(fh_last_message(other), "already running") != NULL;
    return 0;
}

static void TestCallbackRunningAnotherHost(fh_host* host, const char* folder)
{
    /* Opened from the same folder as host, so that both use the same loaded copy of Quiltor; a
       different copy would not cause the clash. */
    fh_host* other = folder ? fh_host_open(&folder, 1) : fh_host_open(NULL, 0);
    unsigned char* expected = GridAlone(host);
    unsigned char* pixels = malloc((size_t)GSTRIDE * GH);
    DrawGrid(pixels);
    fh_image image = {pixels, GW, GH, GC, FH_RGB, GSTRIDE, 600, 600};
    CHECK(fh_run_chain(host, "Quiltor,SprendPro", &image, kGridSettings, 2, RunOtherHost, NULL, other) == FH_OK);
    CHECK(other_host_result == FH_PLUGIN_FAILED && other_host_named_it);
    /* The refused inner run must not have disturbed the bundle's state: the outer flats match
       those of a run without a callback. */
    CHECK(memcmp(pixels, expected, (size_t)GSTRIDE * GH) == 0);
    free(pixels);
    free(expected);
    fh_host_close(other);
}

int main(int argc, char** argv)
{
    const char* folder = getenv("FLAT_PLUGIN_DIR");
    /* This test runs only when asked for by name, in a process where no other test has opened a
       host or run a bundle. */
    if (argc > 1 && strcmp(argv[1], "hosts-side-by-side") == 0) {
        TestHostsSideBySide(folder);
        return failures ? 1 : 0;
    }
    fh_host* host = folder ? fh_host_open(&folder, 1) : fh_host_open(NULL, 0);
    CHECK(host != NULL);
    if (!host)
        return 1;
    TestDiscovery(host);
    TestRunWithStride(host);
    TestErrors(host);
    TestSettingsText(host);
    TestColourFlats(host);
    TestOneHostFromThreads(host);
    TestCallbackCallingBack(host);
    TestCallbackRunningAnotherHost(host, folder);
    fh_host_close(host);

    const char* both[2] = {folder, getenv("FLAT_FOURTH_PLUGIN_DIR")};
    /* Needs both folders, as the expected default chain mixes Hemline with the three usual
       bundles. If either variable is unset, the check below counts as a failure rather than
       skipping the test. */
    fh_host* fourth = folder && both[1] ? fh_host_open(both, 2) : NULL;
    CHECK(fourth != NULL);
    if (fourth)
        TestDeclaredLayers(fourth);
    fh_host_close(fourth);

    /* Without folders: the installed bundles, here the build tree's beside the library. */
    fh_host* installed = fh_host_open(NULL, 0);
    /* Passes only if the library finds its bundles by its own location, whatever FLAT_PLUGIN_DIR
       says. */
    CHECK(installed && FindBundle(installed, "Quiltor") >= 0);
    fh_host_close(installed);

    if (failures)
        fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
