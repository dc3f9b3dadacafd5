/* The flatting plug-ins in GIMP 2.10: Filters > Flatting > Flat page (the whole chain) and one
 * entry per bundle, on the active layer. The chain runs in flatting-run, a helper process over
 * libfilterhost, because the host links GTK 3 and GIMP's plug-ins run GTK 2; the dialog is GIMP's
 * own, built from the bundles' settings. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

/* Registers one GIMP procedure for the chain and one for each bundle, and carries a layer's pixels
   through the helper and back as new layers. query and run each fill the static bundle table
   through LoadBundles first, since ChainOf, the dialog and the registration read it. run then
   settles the settings text, from the caller, the last run or SettingsDialog, and hands it to
   Flat. Flat composites the layer on white, lets RunHelper exchange it with the helper over pipes,
   and inserts the result with AddLayer. Failures travel up as an allocated message that run
   returns to GIMP beside the status. */
#define PAGE_PROCEDURE "plug-in-flatting-page"
#define PROCEDURE_PREFIX "plug-in-flatting-"
#define MENU_PATH "<Image>/Filters/Flatting"
/* Sizes the bundle table and also the chain arrays that ChainOf fills in run and Flat, so its
   bounds checks must use the same number. */
#define MAX_BUNDLES 16
#define MAX_SETTINGS 32

/* One setting line of the helper's list. Its strings are allocated by LoadBundles and stay until
   the process ends. */
typedef struct {
    char* name;
    char* type; /* integer, boolean, text, colour */
    /* When FALSE, minimum and maximum are ignored and the dialog falls back to the widest range
       its spin button is given. */
    gboolean has_range;
    long minimum, maximum;
    char* default_value;
    char* description;
    /* Set while SettingsDialog builds its window, which owns the widget; the pointer is stale once
       the dialog is destroyed. */
    GtkWidget* control;
} Setting;

typedef struct {
    char* name;
    char* title;
    Setting settings[MAX_SETTINGS];
    int count;
    gboolean colourFlats; /* a grey or indexed page goes to it, and comes back, in RGB */
} Bundle;

/* LoadBundles appends here, and query and run each call it once in their process. Bundle pointers
   elsewhere point into this array, so nothing frees them. */
static Bundle bundles[MAX_BUNDLES];
static int bundle_count = 0;
/* The installed flatting chain, as the bundles declare their places in it. */
static gchar** default_chain = NULL;

/* flatting-run beside this program. */
static gchar* HelperPath(void)
{
    /* The link names the running binary, wherever it is installed. If it can't be read, the folder
       falls back to "." and the helper is sought in the current directory. The caller frees the
       path. */
    gchar* self = g_file_read_link("/proc/self/exe", NULL);
    gchar* folder = self ? g_path_get_dirname(self) : g_strdup(".");
    gchar* helper = g_build_filename(folder, "flatting-run", NULL);
    g_free(self);
    g_free(folder);
    return helper;
}

/* The bundles and their settings, as flatting-run --list tells them. */
static gboolean LoadBundles(gchar** error)
{
    gchar* helper = HelperPath();
    gchar* argv[] = {helper, "--list", NULL};
    gchar* out = NULL;
    gint status = 0;
    GError* spawnError = NULL;
    /* Blocks until the helper exits, and drops its error output so that only the list in out
       matters. */
    gboolean ok = g_spawn_sync(NULL, argv, NULL, G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, &out, NULL, &status,
                               &spawnError);
    g_free(helper);
    if (!ok) {
        *error = g_strdup_printf("cannot run flatting-run: %s", spawnError->message);
        g_error_free(spawnError);
        return FALSE;
    }
    /* One record per line, its fields split by tabs. A line with an unknown first field or the
       wrong number of fields is skipped, as is the empty string after the last newline. */
    gchar** lines = g_strsplit(out, "\n", -1);
    for (gchar** line = lines; *line; ++line) {
        gchar** f = g_strsplit(*line, "\t", -1);
        guint n = g_strv_length(f);
        if (n == 2 && strcmp(f[0], "chain") == 0) {
            /* Should the chain be told twice, the later line replaces the earlier one. */
            g_strfreev(default_chain);
            default_chain = g_strsplit(f[1], ",", -1);
        } else if (n == 3 && strcmp(f[0], "bundle") == 0 && bundle_count < MAX_BUNDLES) {
            Bundle* b = &bundles[bundle_count++];
            b->name = g_strdup(f[1]);
            b->title = g_strdup(f[2]);
            b->count = 0;
            b->colourFlats = FALSE;
        } else if (n == 2 && strcmp(f[0], "colourflats") == 0 && bundle_count > 0 &&
                   strcmp(f[1], bundles[bundle_count - 1].name) == 0) {
            /* Like a setting line, this one refers to the bundle told last, so it has to follow
               its bundle line; here the name is checked as well. */
            bundles[bundle_count - 1].colourFlats = TRUE;
        } else if (n == 8 && strcmp(f[0], "setting") == 0 && bundle_count > 0 &&
                   bundles[bundle_count - 1].count < MAX_SETTINGS) {
            Bundle* b = &bundles[bundle_count - 1];
            /* For example "setting, gap, integer, 1, 0, 50, 10, Largest gap", with tabs for the
               commas, gives a ranged setting from 0 to 50 with the default text "10". A tab inside
               the description would make nine fields, and the line would be skipped. */
            Setting* s = &b->settings[b->count++];
            s->name = g_strdup(f[1]);
            s->type = g_strdup(f[2]);
            s->has_range = atoi(f[3]) != 0;
            s->minimum = atol(f[4]);
            s->maximum = atol(f[5]);
            s->default_value = g_strdup(f[6]);
            s->description = g_strdup(f[7]);
        }
        g_strfreev(f);
    }
    g_strfreev(lines);
    g_free(out);
    if (bundle_count == 0 && !WIFEXITED(status)) {
        *error = g_strdup("flatting-run failed");
        return FALSE;
    }
    return TRUE;
}

static Bundle* FindBundle(const char* name)
{
    /* Names match without regard to ASCII case, and the first match wins. The result points into
       the table and must not be freed. */
    for (int i = 0; i < bundle_count; ++i)
        if (g_ascii_strcasecmp(bundles[i].name, name) == 0)
            return &bundles[i];
    return NULL;
}

static gchar* ProcedureName(const Bundle* b)
{
    /* A bundle named "GapCloser" becomes "plug-in-flatting-gapcloser". query registers this name
       and ChainOf compares against it, so both must build it here. The caller frees it. */
    gchar* lower = g_ascii_strdown(b->name, -1);
    gchar* name = g_strconcat(PROCEDURE_PREFIX, lower, NULL);
    g_free(lower);
    return name;
}

/* The chain a procedure runs: the whole installed chain, or its one bundle. */
static int ChainOf(const gchar* procedure, Bundle** chain)
{
    int count = 0;
    if (strcmp(procedure, PAGE_PROCEDURE) == 0) {
        /* Keeps the order of the chain line and leaves out empty names and names with no loaded
           bundle. Without a chain line default_chain is null and the count stays 0, which Flat
           reports as an error. */
        for (gchar** name = default_chain; name && *name && count < MAX_BUNDLES; ++name)
            if (**name && FindBundle(*name))
                chain[count++] = FindBundle(*name);
        return count;
    }
    /* GIMP passes back only the procedure's name, so each bundle's name is built again and
       compared until the one it was registered for turns up. */
    for (int i = 0; i < bundle_count; ++i) {
        gchar* name = ProcedureName(&bundles[i]);
        if (strcmp(name, procedure) == 0)
            chain[count++] = &bundles[i];
        g_free(name);
    }
    return count;
}

/* GIMP calls this to learn the procedures. run works in a process of its own and therefore loads
   the bundles again. */
static void query(void)
{
    /* run reads these by position: mode, image, drawable, then settings. The first three are what
       GIMP expects of a procedure in an image menu, in this order. */
    static const GimpParamDef args[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "Input image"},
        {GIMP_PDB_DRAWABLE, "drawable", "The inks layer"},
        {GIMP_PDB_STRING, "settings",
         "Settings as name=value pairs separated by spaces or semicolons, Bundle.name=value for the chain; "
         "quote values with spaces in double quotes"},
    };
    gchar* error = NULL;
    /* A failed load isn't fatal: the page procedure is still installed, with an empty chain in its
       help, and the error shows up again when run loads the bundles. */
    if (!LoadBundles(&error)) {
        g_printerr("flatting: %s\n", error);
        g_free(error);
    }
    gchar* chainText = default_chain ? g_strjoinv(", ", default_chain) : g_strdup("");
    gchar* help =
        g_strdup_printf("Runs the installed flatting chain (%s) on the active layer and adds a layer "
                        "Flats below it, and the layers its plug-ins mark for review (Closures, "
                        "Flagged).",
                        chainText);
    gimp_install_procedure(PAGE_PROCEDURE, "Flat the inked page with the installed flatting chain", help,
                           "flatting", "flatting", "2026", "Flat page", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                           G_N_ELEMENTS(args), 0, args, NULL);
    g_free(help);
    g_free(chainText);
    /* The menu entry refers to the procedure by name, so it has to be installed first. */
    gimp_plugin_menu_register(PAGE_PROCEDURE, MENU_PATH);
    for (int i = 0; i < bundle_count; ++i) {
        gchar* name = ProcedureName(&bundles[i]);
        gchar* blurb = g_strdup_printf("Run %s alone on the active layer", bundles[i].title);
        gimp_install_procedure(name, blurb, blurb, "flatting", "flatting", "2026", bundles[i].title,
                               "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(args), 0, args, NULL);
        gimp_plugin_menu_register(name, MENU_PATH);
        g_free(blurb);
        g_free(name);
    }
}

static gchar* ChainText(Bundle** chain, int count)
{
    /* Joins the names with commas as the helper takes them on its command line: "Gaps,Fill" for
       two bundles, "Gaps" for one, an empty string for none. The caller frees it. */
    GString* names = g_string_new(NULL);
    for (int i = 0; i < count; ++i)
        g_string_append_printf(names, "%s%s", i ? "," : "", chain[i]->name);
    return g_string_free(names, FALSE);
}

/* The settings text as "Bundle.name=value" pairs, parsed by libfilterhost in flatting-run as every
 * client parses settings; null with error when it does not parse or fit the chain. */
static GPtrArray* ParsePairs(Bundle** chain, int count, const gchar* text, gchar** error)
{
    gchar* helper = HelperPath();
    gchar* names = ChainText(chain, count);
    const gchar* argv[] = {helper, "--parse", names, NULL};
    GError* spawnError = NULL;
    gchar* out = NULL;
    /* The settings text goes through standard input and not the command line, and only the chain's
       names are an argument. g_subprocess_communicate_utf8 writes and reads together, so neither
       side can block on a full pipe. */
    GSubprocess* process = g_subprocess_newv(argv,
                                             G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                 G_SUBPROCESS_FLAGS_STDERR_SILENCE,
                                             &spawnError);
    g_free(helper);
    g_free(names);
    if (!process ||
        !g_subprocess_communicate_utf8(process, text ? text : "", NULL, &out, NULL, &spawnError)) {
        *error = g_strdup_printf("cannot run flatting-run: %s", spawnError ? spawnError->message : "");
        g_clear_error(&spawnError);
        g_clear_object(&process);
        return NULL;
    }
    g_object_unref(process);
    /* Owns its strings. A reply without pair lines gives an empty array, not null, so null means
       failure alone. */
    GPtrArray* pairs = g_ptr_array_new_with_free_func(g_free);
    gchar** lines = g_strsplit(out ? out : "", "\n", -1);
    for (gchar** line = lines; *line; ++line) {
        if (strncmp(*line, "pair ", 5) == 0) {
            g_ptr_array_add(pairs, g_strdup(*line + 5));
        } else if (strncmp(*line, "error ", 6) == 0) {
            /* The word after "error" is skipped: "error 2 unknown setting" is reported as "the
               settings: unknown setting". With no further space the whole line is shown. */
            const char* message = strchr(*line + 6, ' ');
            *error = g_strdup_printf("the settings: %s", message ? message + 1 : *line);
            /* One error drops the pairs read so far, so callers get either the complete settings
               or none. */
            g_ptr_array_free(pairs, TRUE);
            pairs = NULL;
            break;
        }
    }
    g_strfreev(lines);
    g_free(out);
    return pairs;
}

static const gchar* ValueOf(GPtrArray* pairs, const gchar* key)
{
    /* The test for "=" right after the key keeps "Gaps.size" from matching "Gaps.sizeLimit=4". The
       result points into the array and is valid only as long as the array; null means the key
       isn't set. */
    size_t length = strlen(key);
    for (guint i = 0; i < pairs->len; ++i) {
        const gchar* pair = g_ptr_array_index(pairs, i);
        if (strncmp(pair, key, length) == 0 && pair[length] == '=')
            return pair + length + 1;
    }
    return NULL;
}

/* GIMP's own dialog with a control per setting; the values start from text and go back into it
 * (only those that differ from the defaults). FALSE when cancelled. */
static gboolean SettingsDialog(const gchar* procedure, const gchar* title, Bundle** chain, int count,
                               gchar** text)
{
    /* Sets up GTK, so it has to come before the first widget is made. */
    gimp_ui_init("flatting", FALSE);
    GtkWidget* dialog = gimp_dialog_new(title, "flatting", NULL, 0, gimp_standard_help_func, procedure,
                                        "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, NULL);
    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    /* Kept settings that no longer parse (a bundle changed) give way to the defaults. */
    gchar* ignored = NULL;
    /* The kept text goes through the helper's parser, so the controls start from the same reading
       of it that a run would use. */
    GPtrArray* pairs = ParsePairs(chain, count, *text, &ignored);
    g_free(ignored);
    if (!pairs)
        pairs = g_ptr_array_new_with_free_func(g_free);
    for (int b = 0; b < count; ++b) {
        GtkWidget* frame = gimp_frame_new(chain[b]->title);
        /* A bundle with no settings still gets its titled frame, with one empty row in it. */
        GtkWidget* table = gtk_table_new(chain[b]->count > 0 ? chain[b]->count : 1, 2, FALSE);
        gtk_table_set_col_spacings(GTK_TABLE(table), 6);
        gtk_table_set_row_spacings(GTK_TABLE(table), 4);
        gtk_container_add(GTK_CONTAINER(frame), table);
        gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
        for (int i = 0; i < chain[b]->count; ++i) {
            Setting* s = &chain[b]->settings[i];
            gchar* key = g_strconcat(chain[b]->name, ".", s->name, NULL);
            /* Points into pairs, or at the default when the text doesn't name the setting; this is
               why pairs is freed only after the last control is built. */
            const gchar* value = ValueOf(pairs, key);
            if (!value)
                value = s->default_value;
            g_free(key);
            if (strcmp(s->type, "integer") == 0) {
                s->control = gtk_spin_button_new_with_range(s->has_range ? s->minimum : -2147483647,
                                                            s->has_range ? s->maximum : 2147483647, 1);
                /* Text that is no number counts as 0, and the spin button pulls a value outside
                   its range to the nearest limit: 80 in a range of 0 to 50 shows as 50. */
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(s->control), atof(value));
            } else if (strcmp(s->type, "boolean") == 0) {
                s->control = gtk_check_button_new();
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s->control),
                                             g_ascii_strcasecmp(value, "true") == 0);
            } else if (strcmp(s->type, "colour") == 0) {
                GimpRGB rgb;
                /* gimp_rgb_parse_hex sets only red, green and blue, so the alpha must be given a
                   value beforehand. */
                gimp_rgba_set(&rgb, 1, 1, 1, 1);
                gimp_rgb_parse_hex(&rgb, value, -1);
                s->control = gimp_color_button_new(s->name, 48, 16, &rgb, GIMP_COLOR_AREA_FLAT);
            } else {
                /* Any type other than the three above is edited as plain text. */
                s->control = gtk_entry_new();
                gtk_entry_set_text(GTK_ENTRY(s->control), value);
            }
            gimp_help_set_help_data(s->control, s->description, NULL);
            GtkWidget* label = gtk_label_new(s->name);
            gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5);
            gtk_table_attach(GTK_TABLE(table), label, 0, 1, i, i + 1, GTK_FILL, GTK_FILL, 0, 0);
            gtk_table_attach(GTK_TABLE(table), s->control, 1, 2, i, i + 1, GTK_FILL, GTK_FILL, 0, 0);
        }
    }
    g_ptr_array_free(pairs, TRUE);
    gtk_widget_show_all(dialog);
    gboolean ok = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (ok) {
        /* The text is built anew from the controls, so nothing of the old text is carried over,
           and a setting put back to its default drops out. */
        GString* out = g_string_new(NULL);
        for (int b = 0; b < count; ++b) {
            for (int i = 0; i < chain[b]->count; ++i) {
                Setting* s = &chain[b]->settings[i];
                gchar* value;
                if (strcmp(s->type, "integer") == 0) {
                    value =
                        g_strdup_printf("%d", gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s->control)));
                } else if (strcmp(s->type, "boolean") == 0) {
                    value = g_strdup(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s->control)) ? "true"
                                                                                                 : "false");
                } else if (strcmp(s->type, "colour") == 0) {
                    GimpRGB rgb;
                    guchar r, g, bl;
                    gimp_color_button_get_color(GIMP_COLOR_BUTTON(s->control), &rgb);
                    gimp_rgb_get_uchar(&rgb, &r, &g, &bl);
                    /* Two lower-case hex digits per component: 255, 128, 0 becomes "#ff8000". */
                    value = g_strdup_printf("#%02x%02x%02x", r, g, bl);
                } else {
                    value = g_strdup(gtk_entry_get_text(GTK_ENTRY(s->control)));
                }
                /* Compared as text, so a default must be spelled the way the branches above write
                   it to be left out. With two changes the result reads Gaps.size="12"
                   Fill.grow="true"; the quotes keep a value with spaces in one piece. */
                if (strcmp(value, s->default_value) != 0)
                    g_string_append_printf(out, "%s%s.%s=\"%s\"", out->len ? " " : "", chain[b]->name,
                                           s->name, value);
                g_free(value);
            }
        }
        /* The caller's string is replaced only after OK; on cancel it stays as it was. Either way
           the caller owns it. */
        g_free(*text);
        *text = g_string_free(out, FALSE);
    }
    /* Only now, because the controls read above belong to the dialog. */
    gtk_widget_destroy(dialog);
    return ok;
}

static gboolean ReadAll(FILE* in, guchar* data, size_t size)
{
    /* fread keeps reading from a pipe until it has size bytes, so a shortfall means that the
       helper closed its end or the read failed. */
    return fread(data, 1, size, in) == size;
}

/* One layer of the helper's reply. RunHelper allocates it and hands it to the layers array, which
   frees it through FreeReviewLayer. */
typedef struct {
    gchar* name;
    /* As sent by the helper. Flat copies the first three bytes for an RGB page and the first alone
       for a grey one. */
    guchar colour[4];
    guchar* coverage; /* width * height bytes, 255 where the layer is painted */
} ReviewLayer;

static void FreeReviewLayer(gpointer data)
{
    ReviewLayer* layer = data;
    g_free(layer->name);
    g_free(layer->coverage);
    g_free(layer);
}

/* Runs the chain in flatting-run on pixels (channels 1 or 3), which get the result; flats tells
 * whether it is flats, layers gets the review layers the bundles declare, top to bottom. FALSE
 * with message on failure. */
static gboolean RunHelper(Bundle** chain, int count, const gchar* settings, guchar* pixels, gboolean* flats,
                          GPtrArray* layers, gint width, gint height, gint channels, gdouble dpi,
                          gchar** message)
{
    gchar* names = ChainText(chain, count);
    gchar* helper = HelperPath();
    gchar* argv[] = {helper, names, NULL};
    gint in = -1, out = -1;
    GPid pid;
    GError* error = NULL;
    /* The flag keeps the process from being reaped by GLib, so that the waitpid below can collect
       it. */
    gboolean spawned = g_spawn_async_with_pipes(NULL, argv, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &pid,
                                                &in, &out, NULL, &error);
    g_free(helper);
    g_free(names);
    if (!spawned) {
        *message = g_strdup_printf("cannot run flatting-run: %s", error->message);
        g_error_free(error);
        return FALSE;
    }
    /* The cast comes first so that the product is computed as size_t: 30000 by 30000 pixels in 3
       channels are 2,700,000,000 bytes, more than a gint holds. */
    size_t bytes = (size_t)width * height * channels;
    size_t pixelCount = (size_t)width * height;
    const gchar* text = settings ? settings : "";
    /* A helper that stops reading (a bad header) must not end GIMP's plug-in with SIGPIPE. */
    signal(SIGPIPE, SIG_IGN);
    FILE* to = fdopen(in, "wb");
    FILE* from = fdopen(out, "rb");
    /* The settings go whole, as GIMP keeps them: the helper parses them. */
    fprintf(to, "%d %d %d %d %f %f %zu\n", width, height, channels, channels == 1 ? 1 : 3, dpi, dpi,
            strlen(text));
    /* Nothing separates the text from the pixels; the length that ends the header line tells where
       one stops and the other starts. For empty text it is 0 and the pixels begin right after the
       newline. */
    fwrite(text, 1, strlen(text), to);
    fwrite(pixels, 1, bytes, to);
    /* Flushes what stdio still holds and gives the helper its end of input. It has to happen
       before the reads below, or both sides could wait for each other. */
    fclose(to);

    gboolean ok = FALSE;
    *message = NULL;
    char line[4096];
    /* Text lines and raw bytes arrive on the same pipe and are read through the same FILE, so
       bytes that fgets has already buffered aren't lost to the later fread. The loop ends at a
       result, an error or the end of output. */
    while (fgets(line, sizeof line, from)) {
        int step, steps, flatsMade, layerCount;
        long done, total;
        if (sscanf(line, "progress %d %d %ld %ld", &step, &steps, &done, &total) == 4) {
            /* Each step takes an equal share of the bar: step 1 of 3 with 50 of 200 done gives (1
               + 0.25) / 3, about 0.42. The two tests avoid dividing by zero. */
            gimp_progress_update((step + (total > 0 ? (double)done / total : 0)) / (steps > 0 ? steps : 1));
        } else if (sscanf(line, "ok %d %d", &flatsMade, &layerCount) == 2) {
            /* The page's bytes follow the ok line at once and overwrite the input in the same
               buffer, so the result must have the size and channels of the input. */
            ok = ReadAll(from, pixels, bytes);
            *flats = flatsMade != 0;
            for (int l = 0; ok && l < layerCount; ++l) {
                unsigned c[4];
                /* %n stores where the name starts and isn't counted in sscanf's result, which is
                   why 4 is expected for four colours. "layer 255 0 0 255 Closures" gives 18; 0
                   means that the scan never got that far. */
                int offset = 0;
                ok = fgets(line, sizeof line, from) &&
                     sscanf(line, "layer %u %u %u %u %n", &c[0], &c[1], &c[2], &c[3], &offset) == 4 &&
                     offset > 0;
                if (!ok)
                    break;
                ReviewLayer* layer = g_new0(ReviewLayer, 1);
                line[strcspn(line, "\n")] = '\0';
                layer->name = g_strdup(line + offset);
                for (int k = 0; k < 4; ++k)
                    layer->colour[k] = (guchar)c[k];
                layer->coverage = g_malloc(pixelCount);
                /* Added before its bytes are read, so that the array frees it even when the read
                   comes up short. */
                g_ptr_array_add(layers, layer);
                ok = ReadAll(from, layer->coverage, pixelCount);
            }
            break;
        } else if (strncmp(line, "error ", 6) == 0) {
            line[strcspn(line, "\n")] = '\0';
            char* reason = strchr(line + 6, ' ');
            *message = g_strdup(reason ? reason + 1 : line);
            break;
        }
    }
    /* Closed before the wait: a helper that is still writing then meets a broken pipe and doesn't
       block on a full one, which would keep waitpid from returning. */
    fclose(from);
    gint status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    /* Covers output that ends early, before an ok line or inside the data after it. Success rests
       on the complete reply, not on the exit status. */
    if (!ok && !*message)
        *message = g_strdup("flatting-run ended without a result");
    return ok;
}

static gint32 AddLayer(gint32 image, gint32 inks, const gchar* name, const guchar* data, gint width,
                       gint height, gboolean grey, gboolean alpha)
{
    /* The type and the babl format below are chosen from the same two flags and must agree with
       the bytes in data: 1 to 4 per pixel, without padding between rows. */
    GimpImageType type =
        grey ? (alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE) : (alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
    gint32 layer = gimp_layer_new(image, name, width, height, type, 100, GIMP_LAYER_MODE_NORMAL);
    gint x, y;
    gimp_drawable_offsets(inks, &x, &y);
    /* Directly below the inks, in their group. */
    gimp_image_insert_layer(image, layer, gimp_item_get_parent(inks),
                            gimp_image_get_item_position(image, inks) + 1);
    /* The result has the size of the inks layer, which may sit anywhere on the canvas, so it needs
       the same offsets to line up. */
    gimp_layer_set_offsets(layer, x, y);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    const char* format = grey ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8");
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, babl_format(format), data,
                    GEGL_AUTO_ROWSTRIDE);
    /* Releasing the buffer hands its pixels over to GIMP, so it comes before the update that makes
       GIMP redraw them. */
    g_object_unref(buffer);
    gimp_drawable_update(layer, 0, 0, width, height);
    return layer;
}

static GimpPDBStatusType Flat(const gchar* procedure, gint32 image, gint32 drawable, const gchar* settings,
                              gchar** message)
{
    Bundle* chain[MAX_BUNDLES];
    int count = ChainOf(procedure, chain);
    if (count == 0) {
        *message = g_strdup("no flatting plug-ins are installed");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    /* AddLayer needs a place in the layer stack and layer offsets, so a channel or a mask is
       refused here. */
    if (!gimp_item_is_layer(drawable)) {
        *message = g_strdup("choose the inks' layer of the page");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    /* Indexed pages, and grey ones before a chain that asks for colour flats, are handed over in
     * RGB; the image becomes RGB with the flats. */
    gboolean colour = FALSE;
    /* One bundle that asks for colour flats is enough to send the whole chain RGB. */
    for (int i = 0; i < count; ++i)
        colour = colour || chain[i]->colourFlats;
    /* FALSE for an indexed layer too, so GEGL converts its palette colours to RGB when they are
       read below. */
    gboolean grey = gimp_drawable_is_gray(drawable) && !colour;
    gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    gint channels = grey ? 1 : 3;
    size_t pixelCount = (size_t)width * height;
    /* One byte more per pixel than the page, for the alpha that is read along; a layer without
       alpha reads as 255 throughout. */
    guchar* rgba = g_malloc(pixelCount * (channels + 1));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0,
                    babl_format(grey ? "Y'A u8" : "R'G'B'A u8"), rgba, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    /* Transparent ink is composited on white. */
    guchar* page = g_malloc(pixelCount * channels);
    for (size_t p = 0; p < pixelCount; ++p) {
        /* Adding 127 before the division rounds to the nearest value. Ink 10 at alpha 100 gives
           (1000 + 39525 + 127) / 255 = 159; alpha 0 gives 255 and alpha 255 leaves the ink as it
           is. */
        guint a = rgba[p * (channels + 1) + channels];
        for (int c = 0; c < channels; ++c)
            page[p * channels + c] =
                (guchar)((rgba[p * (channels + 1) + c] * a + 255 * (255 - a) + 127) / 255);
    }
    g_free(rgba);
    gdouble xres = 0, yres = 0;
    gimp_image_get_resolution(image, &xres, &yres);

    gboolean flats = TRUE;
    GPtrArray* layers = g_ptr_array_new_with_free_func(FreeReviewLayer);
    gimp_progress_init(count > 1 ? "Flat page" : chain[0]->title);
    gboolean ok =
        RunHelper(chain, count, settings, page, &flats, layers, width, height, channels, xres, message);
    if (ok) {
        /* Makes the conversion and all new layers one step of undo. The group must be closed again
           below. */
        gimp_image_undo_group_start(image);
        /* Has to come before the first AddLayer, because GIMP takes only layers that match the
           image's base type. An image processed in grey stays grey. */
        if (!grey && gimp_image_base_type(image) != GIMP_RGB)
            gimp_image_convert_rgb(image);
        /* Each goes directly below the inks: the Flats first (unless the result is still inks), then
         * the review layers from the lowest up, each in its colour where it marks the page, as in
         * filterhost's layered files. */
        if (flats)
            AddLayer(image, drawable, "Flats", page, width, height, grey, FALSE);
        /* The array runs from top to bottom and each insertion pushes the earlier ones down, so it
           is walked backwards: Closures and Flagged end up as inks, Closures, Flagged, Flats. With
           an empty array the test fails at once, before the unsigned index is used. */
        for (guint l = layers->len; l-- > 0;) {
            const ReviewLayer* layer = g_ptr_array_index(layers, l);
            guchar* marks = g_malloc(pixelCount * (channels + 1));
            for (size_t p = 0; p < pixelCount; ++p) {
                memcpy(marks + p * (channels + 1), layer->colour, channels);
                /* The coverage becomes the alpha, so the layer shows its colour where the page is
                   marked and is transparent elsewhere. */
                marks[p * (channels + 1) + channels] = layer->coverage[p];
            }
            AddLayer(image, drawable, layer->name, marks, width, height, grey, TRUE);
            g_free(marks);
        }
        /* Inserting a layer makes it the active one; this puts the inks back, so the next filter
           works on them again. */
        gimp_image_set_active_layer(image, drawable);
        gimp_image_undo_group_end(image);
        gimp_displays_flush();
    }
    g_ptr_array_free(layers, TRUE);
    gimp_progress_end();
    g_free(page);
    return ok ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
}

static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals)
{
    /* Static because GIMP reads the values after run has returned. */
    static GimpParam values[2];
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    /* Stands for a call with too few parameters, which returns before anything is loaded. */
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    if (nparams < 3)
        return;
    /* Needed before Flat uses GEGL buffers and babl formats. */
    gegl_init(NULL, NULL);
    GimpRunMode mode = param[0].data.d_int32;
    gchar* error = NULL;
    gchar* settings = NULL;
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    if (!LoadBundles(&error)) {
        status = GIMP_PDB_EXECUTION_ERROR;
    } else if (mode == GIMP_RUN_NONINTERACTIVE) {
        settings = g_strdup(nparams > 3 && param[3].data.d_string ? param[3].data.d_string : "");
    } else {
        /* The settings of the last run, kept by GIMP for this procedure. */
        gint size = gimp_get_data_size(name);
        /* Zero-filled and one byte longer than the kept data, so the text is terminated and is an
           empty string when nothing was kept. */
        settings = g_malloc0(size > 0 ? size + 1 : 1);
        if (size > 0)
            gimp_get_data(name, settings);
        /* A repeat with the last values skips the dialog and goes on with the kept text. */
        if (mode == GIMP_RUN_INTERACTIVE) {
            Bundle* chain[MAX_BUNDLES];
            int count = ChainOf(name, chain);
            const gchar* title =
                strcmp(name, PAGE_PROCEDURE) == 0 || count == 0 ? "Flat page" : chain[0]->title;
            if (!SettingsDialog(name, title, chain, count, &settings))
                status = GIMP_PDB_CANCEL;
        }
    }
    if (status == GIMP_PDB_SUCCESS) {
        status = Flat(name, param[1].data.d_image, param[2].data.d_drawable, settings, &error);
        /* Kept only after a successful interactive run, so a failed or scripted one doesn't change
           what the dialog offers next. The terminating zero is stored along. */
        if (status == GIMP_PDB_SUCCESS && mode == GIMP_RUN_INTERACTIVE)
            gimp_set_data(name, settings, strlen(settings) + 1);
    }
    values[0].data.d_status = status;
    /* A cancelled dialog leaves error null, and then the status is returned alone. The message
       isn't freed here because GIMP still has to read it. */
    if (error) {
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error;
    }
    g_free(settings);
}

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

/* Expands to the main function, which hands PLUG_IN_INFO to GIMP; GIMP then calls query or run. */
MAIN()
