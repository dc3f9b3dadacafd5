/* libfilterhost: the flatting host behind a small C interface, for editors and scripts.
 *
 * A host finds the plug-in bundles once, lists them with their settings, and runs a chain of
 * them on the caller's pixels. Every call reports failure as a result code with a message the
 * host keeps until its next call; nothing is printed and nothing ends the process.
 *
 * Threads: separate hosts run on separate threads at once and give the same pixels as one run
 * at a time; since a loaded bundle is one copy in the process, two runs take turns inside the
 * same bundle, and a callback that runs another host's chain through the bundle its own run is
 * inside gets FH_PLUGIN_FAILED with a message (a callback that starts runs on other hosts while
 * other threads use them can deadlock: keep such work out of callbacks). One host may be shared by threads: its runs are serialised, a call from a second
 * thread waiting until the run in progress has ended. The callbacks of a run are called on the
 * thread that started it; a callback that calls fh_run_chain on its own host gets FH_BUSY
 * (and fh_host_close from a callback is ignored). fh_last_message gives the message of the
 * calling thread's last call on the host. The bundle and setting queries read what the host
 * found when it opened and never wait. fh_host_close waits for a run on another thread to end;
 * no thread may use the host after it. */
#ifndef FILTERHOST_H
#define FILTERHOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FH_API __attribute__((visibility("default")))

/* The interface's version: bumped when a call or a structure changes. */
#define FH_VERSION 1
FH_API int fh_version(void);

typedef enum fh_result {
    FH_OK = 0,
    FH_CANCELLED = 1,        /* the progress callback asked to stop; the pixels are unchanged */
    FH_BAD_ARGUMENT = 2,     /* a null pointer, a size or stride that cannot be, an unknown mode */
    FH_UNKNOWN_BUNDLE = 3,   /* a chain names a bundle the host did not find */
    FH_BAD_SETTING = 4,      /* a name=value pair names no setting, or its value does not fit */
    FH_UNSUPPORTED_MODE = 5, /* a bundle is not offered the image's mode */
    FH_PLUGIN_FAILED = 6,    /* a plug-in ended with an error; the pixels are unchanged */
    FH_NO_BUNDLES = 7,       /* no bundle was found in the folders */
    FH_INTERNAL = 8,         /* out of memory or another failure inside the host */
    FH_NOTHING_TO_DO = 9,    /* a plug-in found nothing to do; the pixels are unchanged */
    FH_BUSY = 10             /* a callback called back into the host whose run it is part of */
} fh_result;

/* Image modes, numbered as the plug-ins know them. CMYK samples are ink amounts (0 = no ink). */
typedef enum fh_mode { FH_GREY = 1, FH_RGB = 3, FH_CMYK = 4, FH_LAB = 9 } fh_mode;

typedef struct fh_host fh_host;

/* Finds the bundles in the given folders, or, with count 0, in the installed ones: plugins/ beside
 * the library's own folder in a build, filterhost/plugins inside it in an installation
 * (PREFIX/lib/filterhost/plugins). Returns null only when out of memory; an empty host reports
 * FH_NO_BUNDLES when asked to run. */
FH_API fh_host* fh_host_open(const char* const* folders, size_t count);
FH_API void fh_host_close(fh_host* host);

/* The message of the host's last call: empty after success, never null. */
FH_API const char* fh_last_message(const fh_host* host);

/* Bundles, in discovery order. Strings live as long as the host. */
FH_API int fh_bundle_count(const fh_host* host);
FH_API const char* fh_bundle_name(const fh_host* host, int bundle);    /* "SprendPro" */
FH_API const char* fh_bundle_title(const fh_host* host, int bundle);   /* "Sprend Pro" */
FH_API const char* fh_bundle_version(const fh_host* host, int bundle); /* "2.2" */
/* Bundles that could not be used, with why. */
FH_API int fh_problem_count(const fh_host* host);
FH_API const char* fh_problem_text(const fh_host* host, int problem);

/* One setting of a bundle, as its Terminology.json describes it. */
typedef struct fh_setting {
    const char* name; /* the name used in name=value pairs */
    const char* type; /* "integer", "boolean", "text" or "colour" */
    int has_range;    /* integers: minimum and maximum are set */
    long minimum;
    long maximum;
    const char* default_value; /* as a value of a name=value pair: "20", "true", "#ff0000", "" */
    const char* description;   /* a short description, possibly empty */
} fh_setting;

FH_API int fh_setting_count(const fh_host* host, int bundle);
/* Fills setting; FH_BAD_ARGUMENT for an index out of range. */
FH_API fh_result fh_setting_info(const fh_host* host, int bundle, int index, fh_setting* setting);

/* The caller's pixels: 8-bit samples, interleaved, channels = the mode's colour planes plus one
 * for transparency when present; rows row_stride bytes apart (at least width * channels). Sides
 * run from 1 to 30000; a mode, size, stride or resolution that cannot be is refused with
 * FH_BAD_ARGUMENT, as is a stride whose rows would not fit in memory. */
typedef struct fh_image {
    unsigned char* pixels;
    int width;
    int height;
    int channels;
    int mode; /* an fh_mode; any other number is refused */
    size_t row_stride;
    double dpi_x; /* 0 when unknown; finite and not negative */
    double dpi_y;
} fh_image;

/* Called as the run goes: the step's index and bundle, the step's progress as done of total.
 * Returning non-zero cancels the run. */
typedef int (*fh_progress_fn)(void* user, int step, int steps, const char* bundle, long done, long total);
/* Called after each step but the last with the image as that step left it (read-only, valid only
 * during the call). */
typedef void (*fh_step_fn)(void* user, int step, const char* bundle, const fh_image* image);

/* Runs the chain ("GapCloser,Quiltor,SprendPro", bundle or display names, any case) on image,
 * in place. settings holds count "name=value" strings; in a chain of more than one bundle each
 * is "Bundle.name=value". Settings not given keep the bundle's defaults. The pixels change only
 * when the whole chain succeeds. progress and step_done may be null. */
FH_API fh_result fh_run_chain(fh_host* host, const char* chain, fh_image* image, const char* const* settings,
                              size_t count, fh_progress_fn progress, fh_step_fn step_done, void* user);

/* Flags of fh_flats_mode and fh_run_chain_to. */
#define FH_KEEP_MODE 1 /* flats in the image's own mode: a grey page gives grey flats */

/* The mode of the flats chain gives for an image of mode (an fh_mode): RGB for a grey image when a bundle of
 * the chain asks for colour flats (its PiPL.json says "colourFlats": true), unless FH_KEEP_MODE;
 * the image's own mode otherwise. fh_run_chain, in place, always keeps the image's mode. */
FH_API fh_result fh_flats_mode(fh_host* host, const char* chain, int mode, int flags, fh_mode* flats_mode);

/* Runs the chain as fh_run_chain does, on image (left unchanged), and writes the flats into
 * flats: the caller sets its pixels, width and height (the image's), mode (as fh_flats_mode
 * gives it), channels (that mode's colour planes, plus one when the image has transparency:
 * opaque where the chain composited the page on white) and row_stride. flats changes only when
 * the whole chain succeeds. */
FH_API fh_result fh_run_chain_to(fh_host* host, const char* chain, const fh_image* image, fh_image* flats,
                                 int flags, const char* const* settings, size_t count,
                                 fh_progress_fn progress, fh_step_fn step_done, void* user);

/* The installed flatting chain, "GapCloser,Quiltor,SprendPro": the bundles whose PiPL.json
 * declares a "chainOrder", lowest first. Empty when none does; never null. */
FH_API const char* fh_default_chain(const fh_host* host);
/* 1 and *order set when the bundle declares its place in the default chain, else 0. */
FH_API int fh_bundle_chain_order(const fh_host* host, int bundle, int* order);
/* The kind of file a file setting names, as its bundle declares ("swatches": a colour swatch
 * file, looked up by name in the presets and converted from a GIMP palette); "" for other
 * settings; null for an index out of range. */
FH_API const char* fh_setting_file_kind(const fh_host* host, int bundle, int index);

/* Runs the chain as fh_run_chain_to does (image to flats; the same image, with FH_KEEP_MODE, for
 * flats in place) and also gathers the review layers its bundles declare (Closures, Flagged, ...),
 * the same layers filterhost writes into a layered file, in the flats' mode. They live until the
 * host's next run. */
FH_API fh_result fh_run_chain_layers(fh_host* host, const char* chain, const fh_image* image, fh_image* flats,
                                     int flags, const char* const* settings, size_t count,
                                     fh_progress_fn progress, void* user);

typedef struct fh_layer {
    const char* name;        /* "Closures" */
    unsigned char colour[4]; /* in the flats' mode, one sample per colour channel (CMYK as ink) */
    const unsigned char*
        coverage; /* width * height bytes, row by row: 255 where the layer is painted, else 0 */
} fh_layer;

/* The palettes a file setting of kind "swatches" can name (the presets' swatch files, GIMP's,
 * Krita's and MyPaint's palettes), as found when the host was made, in lookup order. */
typedef struct fh_palette {
    const char* name; /* the file's name without its extension: the name a setting takes */
    const char* path;
    const char* source; /* "presets", "GIMP", "Krita" or "MyPaint" */
    int colours;        /* 0 when the file holds no usable palette */
} fh_palette;
FH_API int fh_palette_count(const fh_host* host);
FH_API fh_result fh_palette_info(const fh_host* host, int palette, fh_palette* info);

/* The layers of the last fh_run_chain_layers, top to bottom (0 after a failed run). */
FH_API int fh_layer_count(const fh_host* host);
FH_API fh_result fh_layer_info(const fh_host* host, int layer, fh_layer* info);
/* 1 when the last run's result is flats; 0 when every step declares its result inks with strokes
 * added (a gap closer alone), which an editor shows as its review layer only. */
FH_API int fh_flats_made(const fh_host* host);

/* Parses a settings text as the editors keep it, "Bundle.name=value ... ": pairs separated by
 * blanks or semicolons, double quotes around values with blanks; each pair checked against the
 * chain's bundles as fh_run_chain checks it. FH_BAD_SETTING with a message for a text that does not
 * parse (a quote left open, a control character in a value) or a pair that does not fit. */
FH_API fh_result fh_parse_settings(fh_host* host, const char* chain, const char* text);
/* The pairs of the last fh_parse_settings, each as "Bundle.name=value"; live until its next call. */
FH_API int fh_parsed_count(const fh_host* host);
FH_API const char* fh_parsed_setting(const fh_host* host, int index);

#ifdef __cplusplus
}
#endif

#endif
