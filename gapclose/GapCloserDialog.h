// The gap closer's settings dialog: the maximum gap and the smallest area as numbers with their
// units, which closures to draw, and the review option with its colour as #rrggbb. Loaded from
// the interface file "GapCloser" of this bundle; it only moves settings in and out of controls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CGapCloserParams.h"
#include "CPSSettingsControls.h"
#include "Toolkit.h"

class GapCloserDialogController {
public:
    GapCloserDialogController() = default;
    ~GapCloserDialogController();
    GapCloserDialogController(const GapCloserDialogController&) = delete;
    GapCloserDialogController& operator=(const GapCloserDialogController&) = delete;

    // Loads the toolkit and the interface file; logs when it cannot (the controller then has no
    // window).
    void init();
    bool HasWindow() const { return bool(mWindow); }
    // Runs the window modally: 1 after OK, 0 after Cancel or the close button.
    int doDialog();

    void SetSettings(const CGapCloserParams& params);
    // The controls' settings over params; false (and params unchanged) when a number is out of
    // its range or the colour is no #rrggbb.
    bool GetSettings(CGapCloserParams& params) const;

private:
    toolkit::CWindow mWindow;
    toolkit::CTextField mMaxGapField;
    toolkit::CTextField mMinAreaField;
    toolkit::CButton mSplinesBox;
    toolkit::CButton mSegmentsBox;
    toolkit::CButton mGapMapBox;
    toolkit::CButton mReviewBox;
    toolkit::CTextField mReviewColorField;
    settings::CDialogBinding mSettings{gapcloser_settings::kDescription,
                                       {{"maxGap", &mMaxGapField},
                                        {"minArea", &mMinAreaField},
                                        {"splines", &mSplinesBox},
                                        {"segments", &mSegmentsBox},
                                        {"gapMap", &mGapMapBox},
                                        {"review", &mReviewBox},
                                        {"reviewColor", &mReviewColorField}}};
    std::shared_ptr<toolkit::CInterface> mInterface;
};

// Shows the dialog on the given settings: the valid settings the user confirmed, or none after
// Cancel or when the dialog cannot be shown.
std::optional<CGapCloserParams> GapCloserDialogShow(const CGapCloserParams& current);
