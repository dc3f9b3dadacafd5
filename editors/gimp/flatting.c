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

#define PAGE_PROCEDURE "plug-in-flatting-page"
#define PROCEDURE_PREFIX "plug-in-flatting-"
#define MENU_PATH "<Image>/Filters/Flatting"
#define MAX_BUNDLES 16
#define MAX_SETTINGS 32

typedef struct {
    char* name;
    char* type; /* integer, boolean, text, colour */
    gboolean has_range;
    long minimum, maximum;
    char* default_value;
    char* description;
    GtkWidget* control;
} Setting;

typedef struct {
    char* name;
    char* title;
    Setting settings[MAX_SETTINGS];
    int count;
    gboolean colourFlats; /* a grey or indexed page goes to it, and comes back, in RGB */
} Bundle;

static Bundle bundles[MAX_BUNDLES];
static int bundle_count = 0;

/* flatting-run beside this program. */
static gchar* HelperPath(void)
{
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
    gboolean ok = g_spawn_sync(NULL, argv, NULL, G_SPAWN_STDERR_TO_DEV_NULL, NULL, NULL, &out, NULL, &status,
                               &spawnError);
    g_free(helper);
    if (!ok) {
        *error = g_strdup_printf("cannot run flatting-run: %s", spawnError->message);
        g_error_free(spawnError);
        return FALSE;
    }
    gchar** lines = g_strsplit(out, "\n", -1);
    for (gchar** line = lines; *line; ++line) {
        gchar** f = g_strsplit(*line, "\t", -1);
        guint n = g_strv_length(f);
        if (n == 3 && strcmp(f[0], "bundle") == 0 && bundle_count < MAX_BUNDLES) {
            Bundle* b = &bundles[bundle_count++];
            b->name = g_strdup(f[1]);
            b->title = g_strdup(f[2]);
            b->count = 0;
            b->colourFlats = FALSE;
        } else if (n == 2 && strcmp(f[0], "colourflats") == 0 && bundle_count > 0 &&
                   strcmp(f[1], bundles[bundle_count - 1].name) == 0) {
            bundles[bundle_count - 1].colourFlats = TRUE;
        } else if (n == 8 && strcmp(f[0], "setting") == 0 && bundle_count > 0 &&
                   bundles[bundle_count - 1].count < MAX_SETTINGS) {
            Bundle* b = &bundles[bundle_count - 1];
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
    for (int i = 0; i < bundle_count; ++i)
        if (g_ascii_strcasecmp(bundles[i].name, name) == 0)
            return &bundles[i];
    return NULL;
}

static gchar* ProcedureName(const Bundle* b)
{
    gchar* lower = g_ascii_strdown(b->name, -1);
    gchar* name = g_strconcat(PROCEDURE_PREFIX, lower, NULL);
    g_free(lower);
    return name;
}

/* The chain a procedure runs: the whole installed chain, or its one bundle. */
static int ChainOf(const gchar* procedure, Bundle** chain)
{
    static const char* order[] = {"GapCloser", "Quiltor", "SprendPro"};
    int count = 0;
    if (strcmp(procedure, PAGE_PROCEDURE) == 0) {
        for (int i = 0; i < 3; ++i)
            if (FindBundle(order[i]))
                chain[count++] = FindBundle(order[i]);
        return count;
    }
    for (int i = 0; i < bundle_count; ++i) {
        gchar* name = ProcedureName(&bundles[i]);
        if (strcmp(name, procedure) == 0)
            chain[count++] = &bundles[i];
        g_free(name);
    }
    return count;
}

static void query(void)
{
    static const GimpParamDef args[] = {
        {GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"},
        {GIMP_PDB_IMAGE, "image", "Input image"},
        {GIMP_PDB_DRAWABLE, "drawable", "The inks layer"},
        {GIMP_PDB_STRING, "settings",
         "Settings as name=value pairs separated by spaces or semicolons, Bundle.name=value for the chain; "
         "quote values with spaces in double quotes"},
    };
    gchar* error = NULL;
    if (!LoadBundles(&error)) {
        g_printerr("flatting: %s\n", error);
        g_free(error);
    }
    gimp_install_procedure(
        PAGE_PROCEDURE, "Flat the inked page: gap closer, flood-fill and line-fill",
        "Runs the chain GapCloser, Quiltor, SprendPro (those installed) on the active layer "
        "and adds a layer Flats below it, and Closures with the gap closer's strokes.",
        "flatting", "flatting", "2026", "Flat page", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN, G_N_ELEMENTS(args),
        0, args, NULL);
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

/* Splits "a=1 b=\"x y\";c=2" into pairs; the quotes are dropped. */
static GPtrArray* SplitPairs(const gchar* text)
{
    GPtrArray* pairs = g_ptr_array_new_with_free_func(g_free);
    GString* pair = g_string_new(NULL);
    gboolean quoted = FALSE;
    for (const gchar* c = text ? text : "";; ++c) {
        gboolean end = *c == '\0';
        if (!end && *c == '"') {
            quoted = !quoted;
            continue;
        }
        if (end || (!quoted && (*c == ' ' || *c == '\t' || *c == '\n' || *c == ';'))) {
            if (pair->len > 0)
                g_ptr_array_add(pairs, g_strdup(pair->str));
            g_string_truncate(pair, 0);
            if (end)
                break;
            continue;
        }
        g_string_append_c(pair, *c);
    }
    g_string_free(pair, TRUE);
    return pairs;
}

static const gchar* ValueOf(GPtrArray* pairs, const gchar* key)
{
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
    gimp_ui_init("flatting", FALSE);
    GtkWidget* dialog = gimp_dialog_new(title, "flatting", NULL, 0, gimp_standard_help_func, procedure,
                                        "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, NULL);
    GtkWidget* box = gtk_vbox_new(FALSE, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
    GPtrArray* pairs = SplitPairs(*text);
    for (int b = 0; b < count; ++b) {
        GtkWidget* frame = gimp_frame_new(chain[b]->title);
        GtkWidget* table = gtk_table_new(chain[b]->count > 0 ? chain[b]->count : 1, 2, FALSE);
        gtk_table_set_col_spacings(GTK_TABLE(table), 6);
        gtk_table_set_row_spacings(GTK_TABLE(table), 4);
        gtk_container_add(GTK_CONTAINER(frame), table);
        gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
        for (int i = 0; i < chain[b]->count; ++i) {
            Setting* s = &chain[b]->settings[i];
            gchar* key = g_strconcat(chain[b]->name, ".", s->name, NULL);
            const gchar* value = ValueOf(pairs, key);
            if (!value)
                value = s->default_value;
            g_free(key);
            if (strcmp(s->type, "integer") == 0) {
                s->control = gtk_spin_button_new_with_range(s->has_range ? s->minimum : -2147483647,
                                                            s->has_range ? s->maximum : 2147483647, 1);
                gtk_spin_button_set_value(GTK_SPIN_BUTTON(s->control), atof(value));
            } else if (strcmp(s->type, "boolean") == 0) {
                s->control = gtk_check_button_new();
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s->control),
                                             g_ascii_strcasecmp(value, "true") == 0);
            } else if (strcmp(s->type, "colour") == 0) {
                GimpRGB rgb;
                gimp_rgba_set(&rgb, 1, 1, 1, 1);
                gimp_rgb_parse_hex(&rgb, value, -1);
                s->control = gimp_color_button_new(s->name, 48, 16, &rgb, GIMP_COLOR_AREA_FLAT);
            } else {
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
                    value = g_strdup_printf("#%02x%02x%02x", r, g, bl);
                } else {
                    value = g_strdup(gtk_entry_get_text(GTK_ENTRY(s->control)));
                }
                if (strcmp(value, s->default_value) != 0)
                    g_string_append_printf(out, "%s%s.%s=\"%s\"", out->len ? " " : "", chain[b]->name,
                                           s->name, value);
                g_free(value);
            }
        }
        g_free(*text);
        *text = g_string_free(out, FALSE);
    }
    gtk_widget_destroy(dialog);
    return ok;
}

static gboolean ReadAll(FILE* in, guchar* data, size_t size)
{
    return fread(data, 1, size, in) == size;
}

/* Runs the chain in flatting-run on pixels (channels 1 or 3); closed gets the gap closer's image
 * when it ran. FALSE with message on failure. */
static gboolean RunHelper(Bundle** chain, int count, const gchar* settings, guchar* pixels, guchar** closed,
                          gint width, gint height, gint channels, gdouble dpi, gchar** message)
{
    GString* names = g_string_new(NULL);
    for (int i = 0; i < count; ++i)
        g_string_append_printf(names, "%s%s", i ? "," : "", chain[i]->name);
    gchar* helper = HelperPath();
    gchar* argv[] = {helper, names->str, NULL};
    gint in = -1, out = -1;
    GPid pid;
    GError* error = NULL;
    gboolean spawned = g_spawn_async_with_pipes(NULL, argv, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &pid,
                                                &in, &out, NULL, &error);
    g_free(helper);
    g_string_free(names, TRUE);
    if (!spawned) {
        *message = g_strdup_printf("cannot run flatting-run: %s", error->message);
        g_error_free(error);
        return FALSE;
    }
    GPtrArray* pairs = SplitPairs(settings);
    size_t bytes = (size_t)width * height * channels;
    /* A helper that stops reading (a bad header) must not end GIMP's plug-in with SIGPIPE. */
    signal(SIGPIPE, SIG_IGN);
    FILE* to = fdopen(in, "wb");
    FILE* from = fdopen(out, "rb");
    fprintf(to, "%d %d %d %d %f %f %u\n", width, height, channels, channels == 1 ? 1 : 3, dpi, dpi,
            pairs->len);
    for (guint i = 0; i < pairs->len; ++i)
        fprintf(to, "%s\n", (const gchar*)g_ptr_array_index(pairs, i));
    fwrite(pixels, 1, bytes, to);
    fclose(to);
    g_ptr_array_free(pairs, TRUE);

    gboolean ok = FALSE;
    *message = NULL;
    char line[4096];
    while (fgets(line, sizeof line, from)) {
        int step, steps;
        long done, total;
        if (sscanf(line, "progress %d %d %ld %ld", &step, &steps, &done, &total) == 4) {
            gimp_progress_update((step + (total > 0 ? (double)done / total : 0)) / (steps > 0 ? steps : 1));
        } else if (strcmp(line, "closed\n") == 0) {
            *closed = g_malloc(bytes);
            if (!ReadAll(from, *closed, bytes))
                break;
        } else if (strcmp(line, "ok\n") == 0) {
            ok = ReadAll(from, pixels, bytes);
            break;
        } else if (strncmp(line, "error ", 6) == 0) {
            line[strcspn(line, "\n")] = '\0';
            char* text = strchr(line + 6, ' ');
            *message = g_strdup(text ? text + 1 : line);
            break;
        }
    }
    fclose(from);
    gint status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
    if (!ok && !*message)
        *message = g_strdup("flatting-run ended without a result");
    return ok;
}

/* The gap closer's reviewColor: the one the settings give, else its default. */
static void ReviewColour(const gchar* settings, guchar rgb[3])
{
    GPtrArray* pairs = SplitPairs(settings);
    const gchar* text = ValueOf(pairs, "GapCloser.reviewColor");
    Bundle* closer = FindBundle("GapCloser");
    for (int i = 0; !text && closer && i < closer->count; ++i)
        if (strcmp(closer->settings[i].name, "reviewColor") == 0)
            text = closer->settings[i].default_value;
    GimpRGB colour;
    gimp_rgba_set(&colour, 1, 0, 1, 1);
    if (text)
        gimp_rgb_parse_hex(&colour, text, -1);
    gimp_rgb_get_uchar(&colour, &rgb[0], &rgb[1], &rgb[2]);
    g_ptr_array_free(pairs, TRUE);
}

static gint32 AddLayer(gint32 image, gint32 inks, const gchar* name, const guchar* data, gint width,
                       gint height, gboolean grey, gboolean alpha)
{
    GimpImageType type =
        grey ? (alpha ? GIMP_GRAYA_IMAGE : GIMP_GRAY_IMAGE) : (alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE);
    gint32 layer = gimp_layer_new(image, name, width, height, type, 100, GIMP_LAYER_MODE_NORMAL);
    gint x, y;
    gimp_drawable_offsets(inks, &x, &y);
    /* Directly below the inks, in their group. */
    gimp_image_insert_layer(image, layer, gimp_item_get_parent(inks),
                            gimp_image_get_item_position(image, inks) + 1);
    gimp_layer_set_offsets(layer, x, y);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    const char* format = grey ? (alpha ? "Y'A u8" : "Y' u8") : (alpha ? "R'G'B'A u8" : "R'G'B' u8");
    gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, babl_format(format), data,
                    GEGL_AUTO_ROWSTRIDE);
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
    if (!gimp_item_is_layer(drawable)) {
        *message = g_strdup("choose the inks' layer of the page");
        return GIMP_PDB_EXECUTION_ERROR;
    }
    /* Indexed pages, and grey ones before a chain that asks for colour flats, are handed over in
     * RGB; the image becomes RGB with the flats. */
    gboolean colour = FALSE;
    for (int i = 0; i < count; ++i)
        colour = colour || chain[i]->colourFlats;
    gboolean grey = gimp_drawable_is_gray(drawable) && !colour;
    gint width = gimp_drawable_width(drawable), height = gimp_drawable_height(drawable);
    gint channels = grey ? 1 : 3;
    size_t pixelCount = (size_t)width * height;
    guchar* rgba = g_malloc(pixelCount * (channels + 1));
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0,
                    babl_format(grey ? "Y'A u8" : "R'G'B'A u8"), rgba, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    /* Transparent ink is composited on white. */
    guchar* page = g_malloc(pixelCount * channels);
    for (size_t p = 0; p < pixelCount; ++p) {
        guint a = rgba[p * (channels + 1) + channels];
        for (int c = 0; c < channels; ++c)
            page[p * channels + c] =
                (guchar)((rgba[p * (channels + 1) + c] * a + 255 * (255 - a) + 127) / 255);
    }
    g_free(rgba);
    gdouble xres = 0, yres = 0;
    gimp_image_get_resolution(image, &xres, &yres);

    guchar* original = g_memdup2(page, pixelCount * channels);
    guchar* closed = NULL;
    gimp_progress_init(count > 1 ? "Flat page" : chain[0]->title);
    gboolean ok = RunHelper(chain, count, settings, page, &closed, width, height, channels, xres, message);
    if (ok) {
        gboolean closerAlone = count == 1 && strcmp(chain[0]->name, "GapCloser") == 0;
        if (closerAlone) {
            closed = page;
            page = NULL;
        }
        gimp_image_undo_group_start(image);
        if (!grey && gimp_image_base_type(image) != GIMP_RGB)
            gimp_image_convert_rgb(image);
        /* Each goes directly below the inks: the Flats first, then the Closures over them. */
        if (page)
            AddLayer(image, drawable, "Flats", page, width, height, grey, FALSE);
        if (closed) {
            /* What the gap closer changed, in its review colour, as in filterhost's layered files. */
            guchar colour[3];
            ReviewColour(settings, colour);
            if (grey)
                colour[0] = (guchar)((299 * colour[0] + 587 * colour[1] + 114 * colour[2] + 500) / 1000);
            guchar* strokes = g_malloc(pixelCount * (channels + 1));
            for (size_t p = 0; p < pixelCount; ++p) {
                gboolean changed = memcmp(closed + p * channels, original + p * channels, channels) != 0;
                memcpy(strokes + p * (channels + 1), colour, channels);
                strokes[p * (channels + 1) + channels] = changed ? 255 : 0;
            }
            AddLayer(image, drawable, "Closures", strokes, width, height, grey, TRUE);
            g_free(strokes);
        }
        gimp_image_set_active_layer(image, drawable);
        gimp_image_undo_group_end(image);
        gimp_displays_flush();
    }
    gimp_progress_end();
    g_free(original);
    g_free(closed);
    g_free(page);
    return ok ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
}

static void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
                GimpParam** return_vals)
{
    static GimpParam values[2];
    *nreturn_vals = 1;
    *return_vals = values;
    values[0].type = GIMP_PDB_STATUS;
    values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    if (nparams < 3)
        return;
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
        settings = g_malloc0(size > 0 ? size + 1 : 1);
        if (size > 0)
            gimp_get_data(name, settings);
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
        if (status == GIMP_PDB_SUCCESS && mode == GIMP_RUN_INTERACTIVE)
            gimp_set_data(name, settings, strlen(settings) + 1);
    }
    values[0].data.d_status = status;
    if (error) {
        *nreturn_vals = 2;
        values[1].type = GIMP_PDB_STRING;
        values[1].data.d_string = error;
    }
    g_free(settings);
}

const GimpPlugInInfo PLUG_IN_INFO = {NULL, NULL, query, run};

MAIN()
