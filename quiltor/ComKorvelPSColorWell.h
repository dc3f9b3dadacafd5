// A colour well: shows one colour and, on a click, takes a colour from the host.
#pragma once

#include "Toolkit.h"

class ComKorvelPSColorWell {
public:
    toolkit::CCustomView mView;                           // the view of the interface file this well draws in
    unsigned char mFilterColor[4] = {255, 255, 255, 255}; // red, green, blue; the fourth is not shown
    char mEnabled = 1;

    // Installs the drawing and mouse handlers on mView, once the interface file is loaded.
    void initWithFrame();
    bool acceptsFirstMouse() const { return true; }
    bool acceptsFirstResponder() const { return true; }
    void setEnabled(char enabled);
    // Asks for a redraw and keeps the view's state text current.
    void setNeedsDisplay();

    void drawRect(toolkit::CGraphics& graphics, const toolkit::CRect& bounds);
    void mouseDown(const toolkit::CMouseEvent& event);
    void mouseUp(const toolkit::CMouseEvent& event);
};
