// An owner of the test interface file with every kind of control, recording its actions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Toolkit.h"
#include "ToolkitTesting.h"

// Binds the controls of a test interface to members and logs each action by name, so that a test
// can compare what ran and in which order. Load must succeed before Run, which queues a script,
// shows the window and blocks in a modal run until an action or the closing of the window ends it.
// The OK and Cancel actions end the run themselves, and their codes come back as the result of
// Run.
struct CTestOwner {
    toolkit::CWindow window;
    toolkit::CTextField levelField;
    toolkit::CTextField plainField;
    toolkit::CLabel versionLabel;
    toolkit::CSlider levelSlider;
    toolkit::CCheckBox whiteCheck;
    toolkit::CMatrix sizeMatrix;
    toolkit::CButtonCell xyRadio;
    toolkit::CButtonCell areaRadio;
    toolkit::CPopUpButton paletteMenu;
    toolkit::CCustomView well;
    toolkit::CButton okButton;
    std::shared_ptr<toolkit::CInterface> ui;

    // Optional; a test sets it to look at or change the controls at the moment OK is pressed.
    std::function<void()> beforeOk;
    std::vector<std::string> calls;
    // Presses and releases on the custom view are kept apart, each list in order of arrival.
    std::vector<toolkit::CMouseEvent> downs;
    std::vector<toolkit::CMouseEvent> ups;

    // The actions capture this, so the owner must stay at the same address and outlive the
    // interface's use of them. Returns false when no interface was loaded.
    bool Load(const char* name = "Controls")
    {
        toolkit::SetResourcesFolder(TOOLKIT_TEST_RESOURCES);
        ui =
            toolkit::CInterface::Load(name, nullptr,
                                      {{"testWindow", &window},
                                       {"levelField", &levelField},
                                       {"plainField", &plainField},
                                       {"versionLabel", &versionLabel},
                                       {"levelSlider", &levelSlider},
                                       {"whiteCheck", &whiteCheck},
                                       {"sizeMatrix", &sizeMatrix},
                                       {"xyRadio", &xyRadio},
                                       {"areaRadio", &areaRadio},
                                       {"paletteMenu", &paletteMenu},
                                       {"well", &well},
                                       {"okButton", &okButton}},
                                      {{"levelEdited:",
                                        [this] {
                                            calls.push_back("levelEdited");
                                            // The field's number goes to the slider here, and
                                            // levelSlid copies the other way, so an edit of either
                                            // one is carried over to its partner.
                                            levelSlider.SetIntValue(levelField.IntValue());
                                        }},
                                       {"levelSlid:",
                                        [this] {
                                            calls.push_back("levelSlid");
                                            levelField.SetIntValue(levelSlider.IntValue());
                                        }},
                                       {"plainEdited", [this] { calls.push_back("plainEdited"); }},
                                       {"whiteToggled:", [this] { calls.push_back("whiteToggled"); }},
                                       {"sizeChanged:", [this] { calls.push_back("sizeChanged"); }},
                                       {"paletteChosen:", [this] { calls.push_back("paletteChosen"); }},
                                       {"okPressed:",
                                        [this] {
                                            calls.push_back("okPressed");
                                            // Runs while the modal run is still going, since the
                                            // stop comes after it. The test for empty matters
                                            // because calling an empty std::function throws.
                                            if (beforeOk)
                                                beforeOk();
                                            // Run returns this 1 for OK, against the 0 of
                                            // cancelPressed.
                                            toolkit::StopModalWithCode(1);
                                        }},
                                       {"cancelPressed:",
                                        [this] {
                                            calls.push_back("cancelPressed");
                                            toolkit::StopModalWithCode(0);
                                        }},
                                       // Records only: the layer itself ends the run of a closed window.
                                       {"windowWillClose:", [this] { calls.push_back("windowWillClose"); }}});
        // The handlers store copies of the events, so they can still be checked after the run.
        well.SetMouseDownHandler([this](const toolkit::CMouseEvent& e) { downs.push_back(e); });
        well.SetMouseUpHandler([this](const toolkit::CMouseEvent& e) { ups.push_back(e); });
        return ui != nullptr;
    }

    int Run(const std::string& script)
    {
        toolkit::testing::SetScript(script);
        return RunAsIs();
    }

    // A run with whatever script is queued or in the environment.
    int RunAsIs()
    {
        // The window is shown before the run and hidden after it, which lets one owner go through
        // several runs in a row.
        window.MakeKeyAndOrderFront();
        int code = toolkit::RunModalForWindow(window);
        window.OrderOut();
        return code;
    }
};
