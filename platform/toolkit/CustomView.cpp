// The custom view: drawing over cairo and mouse presses with their modifier keys.
#include <cairo.h>

#include "ToolkitPrivate.h"

namespace toolkit {

namespace {

const char* const kViewKey = "toolkit-view";

struct CViewData {
    CCustomView::CDrawHandler draw;
    CCustomView::CMouseHandler mouseDown;
    CCustomView::CMouseHandler mouseUp;
    std::string description;
};

CViewData& ViewData(GtkWidget* area)
{
    auto* data = static_cast<CViewData*>(g_object_get_data(G_OBJECT(area), kViewKey));
    if (!data) {
        data = new CViewData;
        g_object_set_data_full(G_OBJECT(area), kViewKey, data,
                               [](gpointer p) { delete static_cast<CViewData*>(p); });
    }
    return *data;
}

CMouseEvent MouseEvent(const GdkEventButton* event)
{
    CMouseEvent mouse;
    mouse.x = event->x;
    mouse.y = event->y;
    if (event->state & GDK_MOD1_MASK)
        mouse.modifierFlags |= kModifierOption;
    if (event->state & GDK_CONTROL_MASK)
        mouse.modifierFlags |= kModifierCommand;
    if (event->state & GDK_SHIFT_MASK)
        mouse.modifierFlags |= kModifierShift;
    return mouse;
}

gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer)
{
    auto handler = ViewData(area).draw;
    if (handler) {
        CGraphics graphics(cr);
        CRect bounds{0, 0, static_cast<double>(gtk_widget_get_allocated_width(area)),
                     static_cast<double>(gtk_widget_get_allocated_height(area))};
        cairo_save(cr);
        handler(graphics, bounds);
        cairo_restore(cr);
    }
    return FALSE;
}

gboolean OnButtonPress(GtkWidget* area, GdkEventButton* event, gpointer)
{
    // Only the primary button, and only the first press of a double click.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    auto handler = ViewData(area).mouseDown;
    if (handler)
        handler(MouseEvent(event));
    return TRUE;
}

gboolean OnButtonRelease(GtkWidget* area, GdkEventButton* event, gpointer)
{
    if (event->button != 1)
        return FALSE;
    auto handler = ViewData(area).mouseUp;
    if (handler)
        handler(MouseEvent(event));
    return TRUE;
}

} // namespace

namespace detail {

void InstallView(GtkWidget* area)
{
    if (g_object_get_data(G_OBJECT(area), "toolkit-view-installed"))
        return;
    g_object_set_data(G_OBJECT(area), "toolkit-view-installed", GINT_TO_POINTER(1));
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), nullptr);
    g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), nullptr);
}

std::string ViewDescription(GtkWidget* area)
{
    auto* data = static_cast<CViewData*>(g_object_get_data(G_OBJECT(area), kViewKey));
    return data ? data->description : "";
}

} // namespace detail

// --- CGraphics -------------------------------------------------------------------------------

CGraphics::CGraphics(cairo_t* cr) : mContext(cr) {}

void CGraphics::SetColor(double red, double green, double blue, double alpha)
{
    mColor[0] = red;
    mColor[1] = green;
    mColor[2] = blue;
    mColor[3] = alpha;
    cairo_set_source_rgba(mContext, red, green, blue, alpha);
}

void CGraphics::DrawLightBezel(const CRect& rect, const CRect& clip)
{
    cairo_save(mContext);
    cairo_rectangle(mContext, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(mContext);
    // A light grey face, a sunken edge: dark above and to the left, white below and to the right.
    cairo_set_source_rgb(mContext, 0.87, 0.87, 0.87);
    cairo_rectangle(mContext, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(mContext);
    cairo_set_source_rgb(mContext, 1, 1, 1);
    cairo_rectangle(mContext, rect.x, rect.y + rect.height - 1, rect.width, 1);
    cairo_rectangle(mContext, rect.x + rect.width - 1, rect.y, 1, rect.height);
    cairo_fill(mContext);
    cairo_set_source_rgb(mContext, 0.52, 0.52, 0.52);
    cairo_rectangle(mContext, rect.x, rect.y, rect.width - 1, 1);
    cairo_rectangle(mContext, rect.x, rect.y, 1, rect.height - 1);
    cairo_fill(mContext);
    cairo_set_source_rgb(mContext, 0.70, 0.70, 0.70);
    cairo_rectangle(mContext, rect.x + 1, rect.y + 1, rect.width - 2, 1);
    cairo_rectangle(mContext, rect.x + 1, rect.y + 1, 1, rect.height - 2);
    cairo_fill(mContext);
    cairo_restore(mContext);
    cairo_set_source_rgba(mContext, mColor[0], mColor[1], mColor[2], mColor[3]);
}

void CGraphics::FrameRect(const CRect& rect)
{
    cairo_rectangle(mContext, rect.x, rect.y, rect.width, 1);
    cairo_rectangle(mContext, rect.x, rect.y + rect.height - 1, rect.width, 1);
    cairo_rectangle(mContext, rect.x, rect.y + 1, 1, rect.height - 2);
    cairo_rectangle(mContext, rect.x + rect.width - 1, rect.y + 1, 1, rect.height - 2);
    cairo_fill(mContext);
}

void CGraphics::FillRect(const CRect& rect)
{
    cairo_rectangle(mContext, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(mContext);
}

void CGraphics::ClipToRect(const CRect& rect)
{
    cairo_rectangle(mContext, rect.x, rect.y, rect.width, rect.height);
    cairo_clip(mContext);
}

// --- CCustomView -----------------------------------------------------------------------------

bool CCustomView::Accepts(GObject* object) const
{
    return GTK_IS_DRAWING_AREA(object);
}

void CCustomView::SetDrawHandler(CDrawHandler handler)
{
    if (!Object())
        return;
    detail::InstallView(GTK_WIDGET(Object()));
    ViewData(GTK_WIDGET(Object())).draw = std::move(handler);
    SetNeedsDisplay();
}

void CCustomView::SetMouseDownHandler(CMouseHandler handler)
{
    if (!Object())
        return;
    detail::InstallView(GTK_WIDGET(Object()));
    ViewData(GTK_WIDGET(Object())).mouseDown = std::move(handler);
}

void CCustomView::SetMouseUpHandler(CMouseHandler handler)
{
    if (!Object())
        return;
    detail::InstallView(GTK_WIDGET(Object()));
    ViewData(GTK_WIDGET(Object())).mouseUp = std::move(handler);
}

void CCustomView::SetNeedsDisplay()
{
    if (Object())
        gtk_widget_queue_draw(GTK_WIDGET(Object()));
}

CRect CCustomView::Bounds() const
{
    if (!Object())
        return {};
    GtkWidget* area = GTK_WIDGET(Object());
    return {0, 0, static_cast<double>(gtk_widget_get_allocated_width(area)),
            static_cast<double>(gtk_widget_get_allocated_height(area))};
}

void CCustomView::SetStateDescription(const std::string& text)
{
    if (Object())
        ViewData(GTK_WIDGET(Object())).description = text;
}

} // namespace toolkit
