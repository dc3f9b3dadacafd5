/* flatting-run: runs a chain through libfilterhost for the GIMP plug-in, in a process of its own
 * so that the host's GTK 3 never meets GIMP's GTK 2.
 *
 *   flatting-run --list             the bundles and their settings, one per line, tab-separated
 *   flatting-run CHAIN              a page on standard input, the result on standard output
 *
 * Input: "W H CHANNELS MODE DPIX DPIY COUNT\n", COUNT lines "name=value\n", then W*H*CHANNELS
 * bytes. Output: lines "progress STEP STEPS DONE TOTAL\n"; "closed\n" and the image after the gap
 * closer; then "ok\n" and the result, or "error CODE MESSAGE\n". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filterhost.h"

static size_t ImageBytes(const fh_image* image)
{
    return (size_t)image->width * (size_t)image->height * (size_t)image->channels;
}

static int List(fh_host* host)
{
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

static void StepDone(void* user, int step, const char* bundle, const fh_image* image)
{
    (void)user;
    (void)step;
    if (strcmp(bundle, "GapCloser") != 0)
        return;
    printf("closed\n");
    for (int y = 0; y < image->height; ++y)
        fwrite(image->pixels + (size_t)y * image->row_stride, 1, (size_t)image->width * image->channels,
               stdout);
    fflush(stdout);
}

static int Error(int code, const char* message)
{
    printf("error %d %s\n", code, message);
    fflush(stdout);
    return 1;
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return Error(FH_BAD_ARGUMENT, "usage: flatting-run --list | flatting-run CHAIN");
    /* The bundles in $FLATTING_PLUGINS, else the installed ones. */
    const char* folders[1] = {getenv("FLATTING_PLUGINS")};
    fh_host* host = folders[0] && *folders[0] ? fh_host_open(folders, 1) : fh_host_open(NULL, 0);
    if (!host)
        return Error(FH_INTERNAL, "the host could not be opened");
    if (strcmp(argv[1], "--list") == 0) {
        int rc = List(host);
        fh_host_close(host);
        return rc;
    }

    fh_image image;
    memset(&image, 0, sizeof image);
    int mode = 0;
    size_t count = 0;
    if (scanf("%d %d %d %d %lf %lf %zu", &image.width, &image.height, &image.channels, &mode, &image.dpi_x,
              &image.dpi_y, &count) != 7 ||
        getchar() != '\n' || image.width <= 0 || image.height <= 0 || image.channels <= 0 ||
        image.channels > 5 || count > 1000 || image.width > 30000 || image.height > 30000) {
        fh_host_close(host);
        return Error(FH_BAD_ARGUMENT, "a malformed page header");
    }
    image.mode = (fh_mode)mode;
    image.row_stride = (size_t)image.width * (size_t)image.channels;
    char** settings = calloc(count ? count : 1, sizeof *settings);
    for (size_t i = 0; i < count; ++i) {
        char line[4096];
        if (!fgets(line, sizeof line, stdin)) {
            fh_host_close(host);
            return Error(FH_BAD_ARGUMENT, "the settings end early");
        }
        line[strcspn(line, "\n")] = '\0';
        settings[i] = strdup(line);
    }
    image.pixels = malloc(ImageBytes(&image));
    if (!image.pixels || fread(image.pixels, 1, ImageBytes(&image), stdin) != ImageBytes(&image)) {
        fh_host_close(host);
        return Error(FH_BAD_ARGUMENT, "the pixels end early");
    }
    fh_result result =
        fh_run_chain(host, argv[1], &image, (const char* const*)settings, count, Progress, StepDone, NULL);
    int rc = 0;
    if (result == FH_OK) {
        printf("ok\n");
        fwrite(image.pixels, 1, ImageBytes(&image), stdout);
        rc = fflush(stdout) == 0 ? 0 : 1;
    } else {
        rc = Error(result, fh_last_message(host));
    }
    for (size_t i = 0; i < count; ++i)
        free(settings[i]);
    free(settings);
    free(image.pixels);
    fh_host_close(host);
    return rc;
}
