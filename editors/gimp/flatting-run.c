/* flatting-run: runs a chain through libfilterhost for the GIMP plug-in, in a process of its own
 * so that the host's GTK 3 never meets GIMP's GTK 2.
 *
 *   flatting-run --list             the default chain, the bundles and their settings, one per
 *                                   line, tab-separated
 *   flatting-run --parse CHAIN      a settings text on standard input; "pair Bundle.name=value"
 *                                   lines, or "error CODE MESSAGE"
 *   flatting-run CHAIN              a page on standard input, the result on standard output
 *
 * Input of a run: "W H CHANNELS MODE DPIX DPIY BYTES\n", BYTES of settings text as the plug-in
 * keeps it (parsed here by libfilterhost, as every client parses settings), then W*H*CHANNELS
 * bytes. Output: lines "progress STEP STEPS DONE TOTAL\n"; then "ok FLATS LAYERS\n" and the result,
 * and per review layer "layer C0 C1 C2 C3 NAME\n" and its W*H coverage bytes; or
 * "error CODE MESSAGE\n". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filterhost.h"

#define MAX_SETTINGS_TEXT (1 << 20)

static size_t ImageBytes(const fh_image* image)
{
    return (size_t)image->width * (size_t)image->height * (size_t)image->channels;
}

static int List(fh_host* host)
{
    printf("chain\t%s\n", fh_default_chain(host));
    for (int b = 0; b < fh_bundle_count(host); ++b) {
        printf("bundle\t%s\t%s\n", fh_bundle_name(host, b), fh_bundle_title(host, b));
        /* A bundle that asks for colour flats: a grey page goes to it in RGB. */
        fh_mode flats = FH_GREY;
        if (fh_flats_mode(host, fh_bundle_name(host, b), FH_GREY, 0, &flats) == FH_OK && flats == FH_RGB)
            printf("colourflats\t%s\n", fh_bundle_name(host, b));
        for (int s = 0; s < fh_setting_count(host, b); ++s) {
            fh_setting setting;
            if (fh_setting_info(host, b, s, &setting) != FH_OK)
                continue;
            printf("setting\t%s\t%s\t%d\t%ld\t%ld\t%s\t%s\n", setting.name, setting.type, setting.has_range,
                   setting.minimum, setting.maximum, setting.default_value, setting.description);
        }
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

static int Progress(void* user, int step, int steps, const char* bundle, long done, long total)
{
    (void)user;
    (void)bundle;
    printf("progress %d %d %ld %ld\n", step, steps, done, total);
    fflush(stdout);
    return 0;
}

static int Error(int code, const char* message)
{
    /* One line: a message never carries the protocol's line breaks. */
    printf("error %d ", code);
    for (const char* c = message; *c; ++c)
        putchar(*c == '\n' || *c == '\r' ? ' ' : *c);
    putchar('\n');
    fflush(stdout);
    return 1;
}

/* Reads up to bytes of settings text; null when it ends early. */
static char* ReadText(FILE* in, size_t bytes)
{
    char* text = malloc(bytes + 1);
    if (!text || fread(text, 1, bytes, in) != bytes) {
        free(text);
        return NULL;
    }
    text[bytes] = '\0';
    return text;
}

static int Parse(fh_host* host, const char* chain)
{
    char* text = malloc(MAX_SETTINGS_TEXT + 1);
    size_t length = text ? fread(text, 1, MAX_SETTINGS_TEXT, stdin) : 0;
    if (!text)
        return Error(FH_INTERNAL, "out of memory");
    text[length] = '\0';
    fh_result result = strlen(text) == length ? fh_parse_settings(host, chain, text) : FH_BAD_SETTING;
    free(text);
    if (result != FH_OK)
        return Error(result,
                     strlen(fh_last_message(host)) ? fh_last_message(host) : "a NUL byte in the settings");
    for (int i = 0; i < fh_parsed_count(host); ++i)
        printf("pair %s\n", fh_parsed_setting(host, i));
    return fflush(stdout) == 0 ? 0 : 1;
}

static int Run(fh_host* host, const char* chain)
{
    fh_image image;
    memset(&image, 0, sizeof image);
    int mode = 0;
    size_t textBytes = 0;
    if (scanf("%d %d %d %d %lf %lf %zu", &image.width, &image.height, &image.channels, &mode, &image.dpi_x,
              &image.dpi_y, &textBytes) != 7 ||
        getchar() != '\n' || image.width <= 0 || image.height <= 0 || image.channels <= 0 ||
        image.channels > 5 || textBytes > MAX_SETTINGS_TEXT || image.width > 30000 || image.height > 30000)
        return Error(FH_BAD_ARGUMENT, "a malformed page header");
    image.mode = (fh_mode)mode;
    image.row_stride = (size_t)image.width * (size_t)image.channels;
    char* text = ReadText(stdin, textBytes);
    if (!text)
        return Error(FH_BAD_ARGUMENT, "the settings end early");
    if (strlen(text) != textBytes) {
        free(text);
        return Error(FH_BAD_SETTING, "the settings do not parse: a NUL byte in the text");
    }
    fh_result parsed = fh_parse_settings(host, chain, text);
    free(text);
    if (parsed != FH_OK)
        return Error(parsed, fh_last_message(host));
    int count = fh_parsed_count(host);
    char** settings = calloc(count > 0 ? (size_t)count : 1, sizeof *settings);
    for (int i = 0; settings && i < count; ++i)
        settings[i] = strdup(fh_parsed_setting(host, i));
    image.pixels = malloc(ImageBytes(&image));
    if (!settings || !image.pixels ||
        fread(image.pixels, 1, ImageBytes(&image), stdin) != ImageBytes(&image)) {
        free(image.pixels);
        return Error(FH_BAD_ARGUMENT, "the pixels end early");
    }
    fh_result result = fh_run_chain_layers(host, chain, &image, &image, FH_KEEP_MODE,
                                           (const char* const*)settings, (size_t)count, Progress, NULL);
    int rc = 0;
    if (result == FH_OK) {
        printf("ok %d %d\n", fh_flats_made(host), fh_layer_count(host));
        fwrite(image.pixels, 1, ImageBytes(&image), stdout);
        for (int l = 0; l < fh_layer_count(host); ++l) {
            fh_layer layer;
            if (fh_layer_info(host, l, &layer) != FH_OK)
                break;
            printf("layer %d %d %d %d %s\n", layer.colour[0], layer.colour[1], layer.colour[2],
                   layer.colour[3], layer.name);
            fwrite(layer.coverage, 1, (size_t)image.width * (size_t)image.height, stdout);
        }
        rc = fflush(stdout) == 0 ? 0 : 1;
    } else {
        rc = Error(result, fh_last_message(host));
    }
    for (int i = 0; i < count; ++i)
        free(settings[i]);
    free(settings);
    free(image.pixels);
    return rc;
}

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[1], "--parse") != 0))
        return Error(FH_BAD_ARGUMENT,
                     "usage: flatting-run --list | flatting-run --parse CHAIN | flatting-run CHAIN");
    /* The bundles in the folders $FLATTING_PLUGINS lists (separated by colons), else the installed ones. */
    const char* list = getenv("FLATTING_PLUGINS");
    char* copy = strdup(list ? list : "");
    const char* folders[16];
    size_t count = 0;
    for (char* folder = strtok(copy, ":"); folder && count < 16; folder = strtok(NULL, ":"))
        folders[count++] = folder;
    fh_host* host = fh_host_open(count ? folders : NULL, count);
    free(copy);
    if (!host)
        return Error(FH_INTERNAL, "the host could not be opened");
    int rc = strcmp(argv[1], "--list") == 0 ? List(host)
             : argc == 3                    ? Parse(host, argv[2])
                                            : Run(host, argv[1]);
    fh_host_close(host);
    return rc;
}
