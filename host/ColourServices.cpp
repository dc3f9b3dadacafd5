// The host's colour services: the colour picker, conversion and the special colours.
#include "ColourServices.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <gtk/gtk.h>

#include "ColourConversion.h"
#include "Host.h"

namespace host {

namespace {

// The picker's window title: the plug-in's length-prefixed prompt, or a plain title without one.
std::string PickerTitle(const unsigned char* prompt)
{
    if (!prompt || prompt[0] == 0)
        return "Select a Colour";
    return std::string(reinterpret_cast<const char*>(prompt + 1), prompt[0]);
}

uint8_t ToByte(double unit)
{
    return static_cast<uint8_t>(std::lround(std::min(std::max(unit, 0.0), 1.0) * 255));
}

// The window a picker belongs to: the plug-in's dialog that asked for the colour. Plug-ins run
// their dialogs in this process's GTK as modal windows, so it is the visible modal toplevel
// (the active one when there are several), or else the active toplevel; nullptr when none.
GtkWindow* PickerParent()
{
    GtkWindow* modal = nullptr;
    GtkWindow* active = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (!gtk_widget_get_visible(GTK_WIDGET(window)))
            continue;
        const bool isActive = gtk_window_is_active(window);
        if (gtk_window_get_modal(window) && (!modal || isActive))
            modal = window;
        if (isActive)
            active = window;
    }
    g_list_free(windows);
    return modal ? modal : active;
}

// A modal GTK colour chooser over the dialog that asked for it; false when the user cancels or
// closes it.
bool RunGtkColourChooser(uint8_t (&rgb)[3], const std::string& title)
{
    GtkWindow* parent = PickerParent();
    GtkWidget* dialog = gtk_color_chooser_dialog_new(title.c_str(), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    GtkColorChooser* chooser = GTK_COLOR_CHOOSER(dialog);
    gtk_color_chooser_set_use_alpha(chooser, FALSE);
    const GdkRGBA start = {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, 1.0};
    gtk_color_chooser_set_rgba(chooser, &start);

    const bool chosen = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (chosen) {
        GdkRGBA picked;
        gtk_color_chooser_get_rgba(chooser, &picked);
        rgb[0] = ToByte(picked.red);
        rgb[1] = ToByte(picked.green);
        rgb[2] = ToByte(picked.blue);
    }
    gtk_widget_destroy(dialog);
    // Let the window go away before the plug-in carries on.
    while (gtk_events_pending())
        gtk_main_iteration();
    return chosen;
}

OSErr PickColour(uint8_t (&rgb)[3], const unsigned char* prompt, const HostOptions& options)
{
    if (options.colourPicker)
        return options.colourPicker(rgb) ? noErr : userCanceledErr;
    if (!gtk_init_check(nullptr, nullptr))
        return errPlugInHostInsufficient; // no display to show a picker on
    return RunGtkColourChooser(rgb, PickerTitle(prompt)) ? noErr : userCanceledErr;
}

OSErr AnswerFromRGB(ColorServicesInfo& info, const uint8_t (&rgb)[3])
{
    const int16 components[4] = {rgb[0], rgb[1], rgb[2], 0};
    if (!CColourConverter::Default().Convert(plugIncolorServicesRGBSpace, info.resultSpace, components,
                                             info.colorComponents))
        return paramErr;
    return noErr;
}

OSErr ChooseColour(ColorServicesInfo& info, const HostOptions& options)
{
    if (!CColourConverter::IsSpace(info.sourceSpace) || !CColourConverter::IsSpace(info.resultSpace))
        return paramErr;
    // The picker opens on the given colour, whatever space it came in.
    int16 start[4];
    CColourConverter::Default().Convert(info.sourceSpace, plugIncolorServicesRGBSpace, info.colorComponents,
                                        start);
    uint8_t rgb[3] = {static_cast<uint8_t>(start[0]), static_cast<uint8_t>(start[1]),
                      static_cast<uint8_t>(start[2])};
    const OSErr result = PickColour(rgb, info.selectorParameter.pickerPrompt, options);
    if (result != noErr)
        return result;
    return AnswerFromRGB(info, rgb);
}

OSErr ConvertColour(ColorServicesInfo& info)
{
    const int16 in[4] = {info.colorComponents[0], info.colorComponents[1], info.colorComponents[2],
                         info.colorComponents[3]};
    if (!CColourConverter::Default().Convert(info.sourceSpace, info.resultSpace, in, info.colorComponents))
        return paramErr;
    return noErr;
}

OSErr SpecialColour(ColorServicesInfo& info, const HostOptions& options)
{
    switch (info.selectorParameter.specialColorID) {
    case plugIncolorServicesForegroundColor:
        return AnswerFromRGB(info, options.foreground);
    case plugIncolorServicesBackgroundColor:
        return AnswerFromRGB(info, options.background);
    default:
        return paramErr;
    }
}

} // namespace

OSErr AnswerColourServices(ColorServicesInfo* info, const HostOptions& options)
{
    if (!info || info->infoSize != static_cast<int32>(sizeof(ColorServicesInfo)))
        return paramErr;
    // Gamut warnings are not computed.
    info->resultGamutInfoValid = false;
    switch (info->selector) {
    case plugIncolorServicesChooseColor:
        return ChooseColour(*info, options);
    case plugIncolorServicesConvertColor:
        return ConvertColour(*info);
    case plugIncolorServicesGetSpecialColor:
        return SpecialColour(*info, options);
    default:
        return paramErr;
    }
}

} // namespace host
