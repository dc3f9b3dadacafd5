// The custom view: drawing over cairo and mouse presses with their modifier keys.
#include <cairo.h>

#include "ToolkitPrivate.h"

namespace toolkit {

namespace {

// Names the GObject data slot that holds a view's record. ViewData creates the record under this
// key, and the functions in detail below look it up under the same one.
const char* const kViewKey = "toolkit-view";

// What one view has been given, kept with the GTK widget and not with the CCustomView, so the
// signal handlers find it from the widget alone.
struct CViewData {
    CCustomView::CDrawHandler draw;
    CCustomView::CMouseHandler mouseDown;
    CCustomView::CMouseHandler mouseUp;
    std::function<void()> activate;
    std::string description;
};

// Returns the record of the view and creates an empty one on first use. The widget owns it: the
// destroy function given to GObject deletes it with the widget, so the reference must not outlive
// the widget.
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

// Translates GDK's modifier bits: Alt becomes Option and Control becomes Command. The flags add
// up, so Control with Shift gives kModifierCommand | kModifierShift, while other bits, such as
// Caps Lock, are dropped.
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

// A two-pixel ring in the theme's selection colour around the edge of the view.
void DrawFocusRing(GtkWidget* area, cairo_t* cr, double width, double height)
{
    // The fallback colour: the lookup below overwrites it only if the theme defines the name.
    GdkRGBA colour = {0.21, 0.52, 0.89, 1.0};
    gtk_style_context_lookup_color(gtk_widget_get_style_context(area), "theme_selected_bg_color", &colour);
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_set_line_width(cr, 2.0);
    // Cairo centres a stroke on its path, so the path runs one pixel inside the edge. In a view
    // 100 wide it goes from 1 to 99, and the two-pixel line covers 0 to 2 and 98 to 100.
    cairo_rectangle(cr, 1.0, 1.0, width - 2.0, height - 2.0);
    cairo_stroke(cr);
}

gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer)
{
    // A copy, so that a handler that replaces itself through SetDrawHandler does not destroy the
    // function that is still running.
    auto handler = ViewData(area).draw;
    const double width = gtk_widget_get_allocated_width(area);
    const double height = gtk_widget_get_allocated_height(area);
    if (handler) {
        CGraphics graphics(cr);
        CRect bounds{0, 0, width, height};
        // Saved and restored around the handler, so that its colour, its clip and any
        // transformation do not reach the focus ring drawn afterwards.
        cairo_save(cr);
        handler(graphics, bounds);
        cairo_restore(cr);
    }
    // The window's focus widget shows its ring whether or not the window is active, so that a
    // keyboard user always sees where Space goes.
    if (gtk_widget_is_focus(area) && gtk_widget_is_sensitive(area)) {
        cairo_save(cr);
        DrawFocusRing(area, cr, width, height);
        cairo_restore(cr);
    }
    // FALSE lets other draw handlers of the widget run as well.
    return FALSE;
}

bool IsActivationKey(const GdkEventKey* event)
{
    // The default mask leaves out lock keys: Space with Caps Lock on still activates the view,
    // Control+Space does not.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != 0)
        return false;
    switch (event->keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return true;
    default:
        return false;
    }
}

gboolean OnKeyPress(GtkWidget* area, GdkEventKey* event, gpointer)
{
    auto handler = ViewData(area).activate;
    // FALSE leaves the key to GTK's further handling, so a view without an action, or a disabled
    // one, does not swallow Return.
    if (!handler || !IsActivationKey(event) || !gtk_widget_is_sensitive(area))
        return FALSE;
    // Comes before the handler, so that the action of a field still being edited can run ahead of
    // the view's own.
    detail::EndPendingEditing(area);
    handler();
    return TRUE;
}

void OnFocusChanged(GObject* area, GParamSpec*, gpointer)
{
    // The ring is painted only by OnDraw, so it appears or goes away only with a redraw.
    gtk_widget_queue_draw(GTK_WIDGET(area));
}

gboolean OnButtonPress(GtkWidget* area, GdkEventButton* event, gpointer)
{
    // Only the primary button, and only the first press of a double click.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS)
        return FALSE;
    // Copied for the same reason as in OnDraw: the handler may set a new one while it runs.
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
    // TRUE marks the release as handled even if no handler is set, just as OnButtonPress does for
    // the press.
    return TRUE;
}

} // namespace

namespace detail {

// Connects the view's signals once per widget. Loading an interface calls this for its drawing
// areas and the handler setters call it again; without the mark on the widget each signal would be
// connected twice and one click would run the handler twice.
void InstallView(GtkWidget* area)
{
    if (g_object_get_data(G_OBJECT(area), "toolkit-view-installed"))
        return;
    g_object_set_data(G_OBJECT(area), "toolkit-view-installed", GINT_TO_POINTER(1));
    // A drawing area does not ask for button and key events by itself, so they have to be added to
    // its event mask.
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), nullptr);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), nullptr);
    g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), nullptr);
    g_signal_connect(area, "key-press-event", G_CALLBACK(OnKeyPress), nullptr);
    // Watches is-focus and not has-focus, to match the gtk_widget_is_focus test in OnDraw, which
    // does not depend on the window being active.
    g_signal_connect(area, "notify::is-focus", G_CALLBACK(OnFocusChanged), nullptr);
}

// True for an enabled drawing area that has an activate handler. It reads the data directly, since
// ViewData would create a record for a widget that is merely being asked about.
bool ViewTakesActivation(GtkWidget* widget)
{
    if (!GTK_IS_DRAWING_AREA(widget))
        return false;
    auto* data = static_cast<CViewData*>(g_object_get_data(G_OBJECT(widget), kViewKey));
    return data && data->activate && gtk_widget_is_sensitive(widget);
}

std::string ViewDescription(GtkWidget* area)
{
    auto* data = static_cast<CViewData*>(g_object_get_data(G_OBJECT(area), kViewKey));
    return data ? data->description : "";
}

} // namespace detail

// --- CGraphics -------------------------------------------------------------------------------

CGraphics::CGraphics(cairo_t* cr) : mContext(cr) {}

// Keeps the colour here as well as in cairo, so that DrawLightBezel can set it again after using
// its own greys.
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
    // Later strips are painted over earlier ones, so the order matters. For a rect 20 wide and 10
    // high at 0,0 the white takes row 9 and column 19.
    cairo_rectangle(mContext, rect.x, rect.y + rect.height - 1, rect.width, 1);
    cairo_rectangle(mContext, rect.x + rect.width - 1, rect.y, 1, rect.height);
    cairo_fill(mContext);
    cairo_set_source_rgb(mContext, 0.52, 0.52, 0.52);
    // One short of the full width, so the white corner at the right end stays: with a width of 20
    // the dark row covers columns 0 to 18.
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

// Fills four strips one unit thick instead of stroking, which keeps the frame inside the rect. The
// side strips leave out the corners: with a height of 10 they cover rows 1 to 8, as rows 0 and 9
// are already drawn.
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

// Cairo intersects the new clip with the current one, so repeated calls can only narrow it. In a
// draw handler it lasts until OnDraw restores the context.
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

// Does nothing without a widget. An empty handler takes the drawing away, and the redraw makes
// either change visible.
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

// Only a view with an action can take the keyboard focus. The handler must be tested before it is
// moved, because its value after the move is unspecified.
void CCustomView::SetActivateHandler(std::function<void()> handler)
{
    if (!Object())
        return;
    GtkWidget* area = GTK_WIDGET(Object());
    detail::InstallView(area);
    gtk_widget_set_can_focus(area, handler != nullptr);
    ViewData(area).activate = std::move(handler);
}

void CCustomView::SetNeedsDisplay()
{
    if (Object())
        gtk_widget_queue_draw(GTK_WIDGET(Object()));
}

// Uses the same origin and size as the bounds OnDraw passes to the draw handler, or an empty rect
// if there is no widget.
CRect CCustomView::Bounds() const
{
    if (!Object())
        return {};
    GtkWidget* area = GTK_WIDGET(Object());
    return {0, 0, static_cast<double>(gtk_widget_get_allocated_width(area)),
            static_cast<double>(gtk_widget_get_allocated_height(area))};
}

// The text is not drawn; ViewDescription hands it on as the view's state. It connects no signals
// and asks for no redraw.
void CCustomView::SetStateDescription(const std::string& text)
{
    if (Object())
        ViewData(GTK_WIDGET(Object())).description = text;
}

} // namespace toolkit
