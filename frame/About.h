// The frame's about box and one-button alert, shared by every bundle.
#pragma once

#include <cstdint>
#include <memory>

#include "Toolkit.h"

// The maker's web site, opened by the logo buttons of the about box and the filters' dialogs.
extern const char* const kMakerSiteURL;
// The maker's copyright line for the about boxes, ending in a line break.
extern const char* const kMakerCopyright;

// Shows the about box with the four texts (read as ASCII) and returns when it is closed.
void doAbout(const char* name, const char* description, const char* copyright, const char* version);

// Shows a modal warning alert with title as its headline, message as its text and one "OK" button.
void doAlert(const char* message, const char* title);

// The controller of the about box, loaded from the interface file "About" of the bundle.
class ComKorvelAbout {
public:
    toolkit::CWindow myWindow;
    toolkit::CTextField mVersionLabel;
    toolkit::CTextField mTitle;
    toolkit::CTextField mDescription;
    toolkit::CTextField mCopyright;

    ComKorvelAbout();
    ~ComKorvelAbout();
    ComKorvelAbout(const ComKorvelAbout&) = delete;
    ComKorvelAbout& operator=(const ComKorvelAbout&) = delete;

    // Loads the toolkit and the interface file with this controller as owner.
    void init();
    // Releases the interface file's top-level objects.
    void dealloc();
    void logoPressed();
    void okPressed();
    void windowWillClose();
    // Runs the window modally; the code that ended the run (1 from OK or the close button).
    int32_t doDialog();
};
