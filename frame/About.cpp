// The about box and the one-button alert.
#include "About.h"

#include <cstdio>
#include <string>

// Shows a modal about box filled with the caller's texts, and a warning alert with a single OK
// button. doAbout creates a controller, whose init binds the interface's outlets and actions to
// it, then sets the labels and runs the window until a button or closing it stops the modal loop.
// Toolkit exceptions end in doAbout and doAlert, which log them or, for an about box without a
// display, print the texts.
const char* const kMakerSiteURL = "https://flatting-tools.example/";
const char* const kMakerCopyright = "Copyright (c) 2024 Flatting Tools. All rights reserved.\n";

namespace {

// The about box's top-level objects, kept while its controller lives.
std::shared_ptr<toolkit::CInterface> sAboutToplevelObjects;

// Texts are taken as ASCII: any other byte becomes "?".
std::string ASCIIText(const char* text)
{
    // A null text becomes an empty one. Replacement goes byte by byte, so a UTF-8 "é" turns into
    // two question marks.
    std::string ascii = text ? text : "";
    for (char& c : ascii) {
        if (static_cast<unsigned char>(c) > 0x7f)
            c = '?';
    }
    return ascii;
}

} // namespace

ComKorvelAbout::ComKorvelAbout() = default;

ComKorvelAbout::~ComKorvelAbout()
{
    // The loaded interface holds pointers to this object's members and actions that capture it, so
    // it is released together with the controller.
    dealloc();
}

void ComKorvelAbout::init()
{
    toolkit::ApplicationLoad();
    sAboutToplevelObjects = toolkit::CInterface::Load("About", reinterpret_cast<const void*>(&doAbout),
                                                      {{"myWindow", &myWindow},
                                                       {"mVersionLabel", &mVersionLabel},
                                                       {"mTitle", &mTitle},
                                                       {"mDescription", &mDescription},
                                                       {"mCopyright", &mCopyright}},
                                                      {{"logoPressed:", [this] { logoPressed(); }},
                                                       {"okPressed:", [this] { okPressed(); }},
                                                       {"windowWillClose:", [this] { windowWillClose(); }}});
}

void ComKorvelAbout::dealloc()
{
    sAboutToplevelObjects.reset();
}

void ComKorvelAbout::logoPressed()
{
    toolkit::OpenURL(kMakerSiteURL);
}

void ComKorvelAbout::okPressed()
{
    toolkit::StopModalWithCode(toolkit::kModalResponseOK);
}

void ComKorvelAbout::windowWillClose()
{
    // Closing the window has to stop the modal loop as the button does, or doDialog would go on
    // waiting.
    toolkit::StopModalWithCode(toolkit::kModalResponseOK);
}

int32_t ComKorvelAbout::doDialog()
{
    myWindow.MakeKeyAndOrderFront();
    int32_t response = toolkit::RunModalForWindow(myWindow);
    // The modal loop has ended by now, but the window still has to be taken off the screen.
    myWindow.OrderOut();
    return response;
}

void doAbout(const char* name, const char* description, const char* copyright, const char* version)
{
    std::string nameText = ASCIIText(name);
    std::string descriptionText = ASCIIText(description);
    std::string copyrightText = ASCIIText(copyright);
    std::string versionText = ASCIIText(version);
    try {
        ComKorvelAbout about;
        // Binds the outlets, so it must come before the texts are set on them.
        about.init();
        about.mVersionLabel.SetStringValue(versionText);
        about.mTitle.SetStringValue(nameText);
        about.mDescription.SetStringValue(descriptionText);
        about.mCopyright.SetStringValue(copyrightText);
        about.myWindow.SetTitle("About " + nameText);
        about.doDialog();
    } catch (const toolkit::CToolkitException& exception) {
        // With a display the failure has some other cause and is only logged.
        if (toolkit::HasDisplay()) {
            toolkit::Log("about box: %s", exception.what());
            return;
        }
        // No display: the texts go to standard output instead.
        printf("%s\n%s\n%s\n%s", nameText.c_str(), descriptionText.c_str(), versionText.c_str(),
               copyrightText.c_str());
        if (copyrightText.empty() || copyrightText.back() != '\n')
            printf("\n");
        fflush(stdout);
    }
}

void doAlert(const char* message, const char* title)
{
    try {
        toolkit::CAlert alert;
        alert.AddButton("OK");
        alert.SetMessageText(ASCIIText(title));
        alert.SetInformativeText(ASCIIText(message));
        alert.SetAlertStyle(toolkit::CAlertStyle::kWarning);
        alert.RunModal();
    } catch (const toolkit::CToolkitException& exception) {
        // A failed alert is logged and goes no further, so callers needn't catch toolkit
        // exceptions.
        toolkit::Log("alert: %s", exception.what());
    }
}
