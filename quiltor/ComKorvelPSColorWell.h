// A colour well: shows one colour and, on a click, takes a colour from the host.
#pragma once

#include <functional>

#include "Toolkit.h"

// Where a click on a well takes its colour from: the host's background colour (Option), its
// foreground colour (Command) or its colour picker. The picker sets the colour as red, green and
// blue and returns whether it did.
enum class EColorPick { Background, Foreground, Picker };
using ColorPicker = std::function<bool(EColorPick pick, unsigned char (&color)[4])>;

class ComKorvelPSColorWell {
public:
    toolkit::CCustomView mView;                           // the view of the interface file this well draws in
    unsigned char mFilterColor[4] = {255, 255, 255, 255}; // red, green, blue; the fourth is not shown
    char mEnabled = 1;
    ColorPicker mPickColor; // the host's colours, as the filter reaches them

    // Installs the drawing and mouse handlers on mView, once the interface file is loaded.
    void initWithFrame();
    bool acceptsFirstResponder() const { return true; }
    void setEnabled(char enabled);
    // Asks for a redraw and keeps the view's state text current.
    void setNeedsDisplay();

    void drawRect(toolkit::CGraphics& graphics, const toolkit::CRect& bounds);
    void mouseDown(const toolkit::CMouseEvent& event);
    void mouseUp(const toolkit::CMouseEvent& event);
};
