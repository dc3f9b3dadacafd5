// The GTK colour chooser behind the picker, driven under a virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <gtk/gtk.h>

#include "ColourServices.h"
#include "Host.h"

namespace {

// What the scripted user saw, and what they do.
struct Script {
    bool accept = true;
    GdkRGBA choose = {};
    bool found = false;
    GdkRGBA start = {};
    std::string title;
    GtkWindow* parent = nullptr;
    GtkWindowPosition position = GTK_WIN_POS_NONE;
};

// Waits for the chooser to appear, notes its title and colour, then picks and answers.
gboolean DriveChooser(gpointer data)
{
    auto* script = static_cast<Script*>(data);
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_COLOR_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    if (!dialog)
        return G_SOURCE_CONTINUE;
    script->found = true;
    script->title = gtk_window_get_title(GTK_WINDOW(dialog));
    script->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    g_object_get(dialog, "window-position", &script->position, nullptr);
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(dialog), &script->start);
    if (script->accept)
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(dialog), &script->choose);
    gtk_dialog_response(GTK_DIALOG(dialog), script->accept ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    return G_SOURCE_REMOVE;
}

class ColourPickerDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The chooser keeps its custom colours in GSettings; keep them out of the user's.
        setenv("GSETTINGS_BACKEND", "memory", 1);
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
    }

    OSErr Pick(Script& script, ColorServicesInfo& info)
    {
        const guint source = g_timeout_add(20, DriveChooser, &script);
        const OSErr result = host::AnswerColourServices(&info, host::HostOptions{});
        if (!script.found)
            g_source_remove(source);
        return result;
    }
};

ColorServicesInfo PickerRequest(int16 source, int16 result, int16 c0, int16 c1, int16 c2)
{
    ColorServicesInfo info{};
    info.infoSize = sizeof(ColorServicesInfo);
    info.selector = plugIncolorServicesChooseColor;
    info.sourceSpace = source;
    info.resultSpace = result;
    info.colorComponents[0] = c0;
    info.colorComponents[1] = c1;
    info.colorComponents[2] = c2;
    return info;
}

TEST_F(ColourPickerDialog, OpensOnTheGivenColourAndAnswersTheChosenOne)
{
    Script script;
    script.choose = {0.0, 1.0, 0.0, 1.0};
    // HSB 240/255/255 is pure blue; the answer is asked for in HSB too.
    ColorServicesInfo info =
        PickerRequest(plugIncolorServicesHSBSpace, plugIncolorServicesHSBSpace, 240, 255, 255);
    static const unsigned char kPrompt[] = "\x0b"
                                           "Fill colour";
    info.selectorParameter.pickerPrompt = kPrompt;

    ASSERT_EQ(Pick(script, info), noErr);
    ASSERT_TRUE(script.found);
    EXPECT_EQ(script.title, "Fill colour");
    EXPECT_DOUBLE_EQ(script.start.red, 0.0);
    EXPECT_DOUBLE_EQ(script.start.green, 0.0);
    EXPECT_DOUBLE_EQ(script.start.blue, 1.0);
    EXPECT_EQ(info.colorComponents[0], 120);
    EXPECT_EQ(info.colorComponents[1], 255);
    EXPECT_EQ(info.colorComponents[2], 255);
}

TEST_F(ColourPickerDialog, CancelIsUserCanceled)
{
    Script script;
    script.accept = false;
    ColorServicesInfo info = PickerRequest(plugIncolorServicesRGBSpace, plugIncolorServicesRGBSpace, 1, 2, 3);
    EXPECT_EQ(Pick(script, info), userCanceledErr);
    EXPECT_TRUE(script.found);
    EXPECT_EQ(info.colorComponents[0], 1);
    EXPECT_EQ(info.colorComponents[2], 3);
}

TEST_F(ColourPickerDialog, OpensOverTheModalDialogThatAskedForIt)
{
    // A plug-in's settings dialog in its modal run, and an unrelated window beside it.
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(other);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);

    Script script;
    script.accept = false;
    ColorServicesInfo info = PickerRequest(plugIncolorServicesRGBSpace, plugIncolorServicesRGBSpace, 1, 2, 3);
    EXPECT_EQ(Pick(script, info), userCanceledErr);
    EXPECT_TRUE(script.found);
    EXPECT_EQ(script.parent, GTK_WINDOW(dialog));
    EXPECT_EQ(script.position, GTK_WIN_POS_CENTER_ON_PARENT);

    // With no dialog on screen the picker has no parent and is centred on the screen.
    gtk_widget_destroy(dialog);
    Script alone;
    alone.accept = false;
    EXPECT_EQ(Pick(alone, info), userCanceledErr);
    EXPECT_EQ(alone.parent, nullptr);
    EXPECT_EQ(alone.position, GTK_WIN_POS_CENTER);
    gtk_widget_destroy(other);
}

} // namespace
