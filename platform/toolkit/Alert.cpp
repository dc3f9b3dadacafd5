// The modal alert, over a GTK message dialog.
#include <cstdio>

#include "ToolkitPrivate.h"

namespace toolkit {

namespace {

GtkMessageType MessageType(CAlertStyle style)
{
    switch (style) {
    case CAlertStyle::kInformational:
        return GTK_MESSAGE_INFO;
    case CAlertStyle::kCritical:
        return GTK_MESSAGE_ERROR;
    case CAlertStyle::kWarning:
        break;
    }
    return GTK_MESSAGE_WARNING;
}

void OnResponse(GtkDialog*, gint response, gpointer)
{
    // Buttons answer with their index; closing the alert answers with the first button.
    StopModalWithCode(kAlertFirstButtonReturn + (response >= 0 ? response : 0));
}

} // namespace

int CAlert::RunModal()
{
    if (mButtons.empty())
        mButtons.push_back("OK");
    if (detail::CaptureAlert(*this))
        return kAlertFirstButtonReturn;
    if (!ApplicationLoad()) {
        // No display: the user still learns what went wrong.
        fprintf(stderr, "%s\n%s\n", mMessageText.c_str(), mInformativeText.c_str());
        fflush(stderr);
        return kAlertFirstButtonReturn;
    }

    std::string headline = detail::MakeValidUTF8(mMessageText);
    std::string message = detail::MakeValidUTF8(mInformativeText);
    // An alert raised from a dialog opens over it.
    GtkWindow* parent = detail::InnermostModalWindow();
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageType(mStyle),
                                               GTK_BUTTONS_NONE, "%s", headline.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), headline.c_str());
    for (size_t i = 0; i < mButtons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), detail::MakeValidUTF8(mButtons[i]).c_str(),
                              static_cast<gint>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), nullptr);

    detail::InstallWindow(GTK_WINDOW(dialog));
    detail::CWindowData& data = detail::WindowData(GTK_WINDOW(dialog));
    data.name = "alert";
    data.headline = mMessageText;
    data.message = mInformativeText;
    data.buttons = mButtons;
    data.delegate = [] { StopModalWithCode(kAlertFirstButtonReturn); };

    CWindow window(G_OBJECT(dialog));
    int code = kAlertFirstButtonReturn;
    try {
        code = RunModalForWindow(window);
    } catch (...) {
        gtk_widget_destroy(dialog);
        throw;
    }
    gtk_widget_destroy(dialog);
    // A run ended otherwise (a script that ran out) counts as the first button.
    if (code < kAlertFirstButtonReturn || code >= kAlertFirstButtonReturn + static_cast<int>(mButtons.size()))
        code = kAlertFirstButtonReturn;
    return code;
}

} // namespace toolkit
