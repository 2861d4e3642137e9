// The GTK display module (GtkDisplayModule.h): built as display_gtk.so, it reaches the framework
// only through the services it is handed.

#include "framework/ui/DialogTemplate.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/display/DisplayBackend.h"
#include "framework/ui/display/GtkDisplayModule.h"

#include <algorithm>
#include <cstdio>
#include <gtk/gtk.h>
#include <map>
#include <memory>

// The GTK 3 display: every top-level window is a GtkWindow whose content area is the window's
// client area (the window manager draws the caption and frame), holding a GtkFixed in which the
// child windows sit at their client coordinates. Static texts are labels; controls and owner-drawn
// statics are drawing areas, a control's showing the panel its control gave it.

namespace fw {
namespace {

// Owners of GTK's objects, so that no path leaves one behind.
struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using WidgetHandle = std::unique_ptr<GtkWidget, WidgetDestroyer>;
template <typename T> using ObjectHandle = std::unique_ptr<T, ObjectUnref>;
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

// A top-level window is owned here, in window; destroying it releases its children, which GTK's
// containers own, so a child's widget is only borrowed.
struct Native {
    WidgetHandle window;         // top-level windows only
    GtkWidget* widget = nullptr; // the window itself, or the child's widget
    GtkWidget* fixed = nullptr;  // top-level windows only
    bool topLevel = false;
    ShowState appliedState = ShowState::Normal;
    PanelContent panel;
};

class GtkBackend;
GtkBackend* currentBackend = nullptr;
// The framework's side, handed over when the module is loaded.
const GtkDisplayServices* framework = nullptr;

gpointer HandleToPointer(HWND hwnd) {
    return static_cast<gpointer>(hwnd);
}
HWND PointerToHandle(gpointer data) {
    return static_cast<HWND>(data);
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
    // The close box asks; the window decides (a dialog ends itself, or not).
    framework->clickCloseBox(PointerToHandle(data));
    return TRUE;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        framework->pressKey(PointerToHandle(data), VK_RETURN);
        return TRUE;
    case GDK_KEY_Escape:
        framework->pressKey(PointerToHandle(data), VK_ESCAPE);
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data);
gboolean OnDrawPanel(GtkWidget* widget, cairo_t* cr, gpointer data);

int ClampSize(LONG value) {
    return value < 1 ? 1 : static_cast<int>(value);
}

bool IsOwnerDrawnStatic(const WindowRecord& record) {
    return (record.style & 0x1F) == SS_OWNERDRAW;
}

class GtkBackend : public DisplayBackend {
public:
    GtkBackend() { currentBackend = this; }

    ~GtkBackend() override {
        natives_.clear();
        if (currentBackend == this) {
            currentBackend = nullptr;
        }
    }

    bool Draws() const override { return true; }

    RECT ScreenRect() override {
        GdkRectangle area = MonitorArea(false);
        return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
    }

    RECT WorkArea() override {
        GdkRectangle area = MonitorArea(true);
        return RECT{area.x, area.y, area.x + area.width, area.y + area.height};
    }

    void WindowCreated(const WindowRecord& record) override {
        if (!record.parent) {
            CreateTopLevel(record);
        } else {
            CreateChild(record);
        }
    }

    void WindowDestroyed(HWND hwnd) override {
        auto found = natives_.find(hwnd);
        if (found == natives_.end()) {
            return;
        }
        if (!found->second.topLevel && found->second.widget) {
            // Destroying a child takes it out of its container, which holds its reference.
            gtk_widget_destroy(found->second.widget);
        }
        natives_.erase(found);
    }

    void TextChanged(const WindowRecord& record) override {
        Native* native = Find(record.hwnd);
        if (!native) {
            return;
        }
        std::string text = framework->gbkToUtf8(record.text.View());
        if (native->topLevel) {
            gtk_window_set_title(GTK_WINDOW(native->widget), text.c_str());
        } else if (GTK_IS_LABEL(native->widget)) {
            gtk_label_set_text(GTK_LABEL(native->widget), text.c_str());
        }
    }

    void GeometryChanged(const WindowRecord& record) override {
        Native* native = Find(record.hwnd);
        if (!native) {
            return;
        }
        bool visible = (record.style & WS_VISIBLE) != 0;
        if (!native->topLevel) {
            PlaceChild(record, *native);
            // GtkFixed gives a child at least its natural size, so an empty rectangle must hide it.
            bool empty = record.rect.right <= record.rect.left || record.rect.bottom <= record.rect.top;
            gtk_widget_set_visible(native->widget, visible && !empty);
            return;
        }
        GtkWindow* window = GTK_WINDOW(native->widget);
        gtk_window_set_decorated(window, (record.style & WS_CAPTION) == WS_CAPTION);
        if (record.state != native->appliedState) {
            if (native->appliedState == ShowState::Maximized) {
                gtk_window_unmaximize(window);
            } else if (native->appliedState == ShowState::Minimized) {
                gtk_window_deiconify(window);
            }
            if (record.state == ShowState::Maximized) {
                gtk_window_maximize(window);
            } else if (record.state == ShowState::Minimized) {
                gtk_window_iconify(window);
            }
            native->appliedState = record.state;
        }
        if (record.state == ShowState::Normal) {
            SIZE client = framework->clientSize(record);
            gtk_window_resize(window, ClampSize(client.cx), ClampSize(client.cy));
            // The window manager places the frame's corner here, as the framework's rectangle does.
            gtk_window_move(window, record.rect.left, record.rect.top);
        }
        gtk_widget_set_visible(native->widget, visible);
    }

    void IconChanged(const WindowRecord& record) override {
        Native* native = Find(record.hwnd);
        if (!native || !native->topLevel) {
            return;
        }
        HICON icon = record.bigIcon ? record.bigIcon : record.smallIcon;
        const std::string* png = icon ? framework->iconImage(icon) : nullptr;
        if (!png) {
            return;
        }
        // The icons are PNG: named, the loader needs no content sniffing (and no MIME database).
        ObjectHandle<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader) {
            return;
        }
        GError* rawError = nullptr;
        bool loaded = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                              png->size(), &rawError) &&
                      gdk_pixbuf_loader_close(loader.get(), &rawError);
        ErrorHandle error(rawError);
        if (loaded) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) {
                gtk_window_set_icon(GTK_WINDOW(native->widget), pixbuf);
            }
        } else {
            // A broken image leaves the window without an icon; nothing else depends on it.
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
    }

    void PanelChanged(const WindowRecord& record, const PanelContent& content) override {
        Native* native = Find(record.hwnd);
        if (!native) {
            return;
        }
        native->panel = content;
        gtk_widget_queue_draw(native->widget);
    }

    Native* Find(HWND hwnd) {
        auto found = natives_.find(hwnd);
        return found == natives_.end() ? nullptr : &found->second;
    }

    GtkWindow* WindowOf(HWND hwnd) {
        Native* native = Find(hwnd);
        return native && native->topLevel ? GTK_WINDOW(native->widget) : nullptr;
    }

private:
    static GdkRectangle MonitorArea(bool workArea) {
        GdkRectangle area{0, 0, 1920, 1080};
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0) {
            monitor = gdk_display_get_monitor(display, 0);
        }
        if (monitor) {
            if (workArea) {
                gdk_monitor_get_workarea(monitor, &area);
            } else {
                gdk_monitor_get_geometry(monitor, &area);
            }
        }
        return area;
    }

    void CreateTopLevel(const WindowRecord& record) {
        Native native;
        native.topLevel = true;
        native.window.reset(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        native.widget = native.window.get();
        GtkWindow* window = GTK_WINDOW(native.widget);
        std::string title = framework->gbkToUtf8(record.text.View());
        gtk_window_set_title(window, title.c_str());
        gtk_window_set_decorated(window, (record.style & WS_CAPTION) == WS_CAPTION);
        native.fixed = gtk_fixed_new();
        gtk_container_add(GTK_CONTAINER(native.widget), native.fixed);
        gtk_widget_show(native.fixed);
        SIZE client = framework->clientSize(record);
        gtk_window_set_default_size(window, ClampSize(client.cx), ClampSize(client.cy));
        gtk_window_move(window, record.rect.left, record.rect.top);
        g_signal_connect(native.widget, "delete-event", G_CALLBACK(OnDelete), HandleToPointer(record.hwnd));
        g_signal_connect(native.widget, "key-press-event", G_CALLBACK(OnKeyPress),
                         HandleToPointer(record.hwnd));
        g_signal_connect(native.widget, "window-state-event", G_CALLBACK(OnWindowState),
                         HandleToPointer(record.hwnd));
        natives_[record.hwnd] = std::move(native);
    }

    void CreateChild(const WindowRecord& record) {
        Native* parent = Find(record.parent);
        if (!parent || !parent->fixed) {
            return; // only children of top-level windows are shown
        }
        Native native;
        if (g_ascii_strcasecmp(record.className.GetString(), StaticClassName) == 0 &&
            !IsOwnerDrawnStatic(record)) {
            std::string text = framework->gbkToUtf8(record.text.View());
            native.widget = gtk_label_new(text.c_str());
            gtk_label_set_xalign(GTK_LABEL(native.widget), 0.0f);
            // A text longer than its rectangle is cut, not allowed to widen the control.
            gtk_label_set_ellipsize(GTK_LABEL(native.widget), PANGO_ELLIPSIZE_END);
        } else {
            native.widget = gtk_drawing_area_new();
            if (record.control) {
                g_signal_connect(native.widget, "draw", G_CALLBACK(OnDrawPanel),
                                 HandleToPointer(record.hwnd));
            }
        }
        gtk_fixed_put(GTK_FIXED(parent->fixed), native.widget, record.rect.left, record.rect.top);
        natives_[record.hwnd] = std::move(native);
        PlaceChild(record, natives_[record.hwnd]);
    }

    void PlaceChild(const WindowRecord& record, Native& native) {
        Native* parent = Find(record.parent);
        if (!parent || !parent->fixed) {
            return;
        }
        gtk_fixed_move(GTK_FIXED(parent->fixed), native.widget, record.rect.left, record.rect.top);
        gtk_widget_set_size_request(native.widget, static_cast<int>(record.rect.right - record.rect.left),
                                    static_cast<int>(record.rect.bottom - record.rect.top));
    }

    std::map<HWND, Native> natives_;
};

gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    constexpr int stateBits = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED;
    if (!(event->changed_mask & stateBits)) {
        return FALSE;
    }
    HWND hwnd = PointerToHandle(data);
    int command = SW_SHOWNORMAL;
    ShowState state = ShowState::Normal;
    if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) {
        command = SW_SHOWMINIMIZED;
        state = ShowState::Minimized;
    } else if (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) {
        command = SW_SHOWMAXIMIZED;
        state = ShowState::Maximized;
    }
    if (currentBackend) {
        if (Native* native = currentBackend->Find(hwnd)) {
            // The window already is what the window manager says: nothing to ask of it again.
            native->appliedState = state;
        }
    }
    framework->windowStateChangedBySystem(hwnd, command);
    return FALSE;
}

// Shows a text with the widget's font at a scale, its top left at (x, y), within width pixels;
// answers its height.
int ShowText(GtkWidget* widget, cairo_t* cr, const std::string& text, double scale, double x, double y,
             int width, bool centred) {
    ObjectHandle<PangoLayout> layout(gtk_widget_create_pango_layout(widget, text.c_str()));
    if (scale != 1.0) {
        const PangoFontDescription* base = pango_layout_get_font_description(layout.get());
        PangoFontDescription* font = pango_font_description_copy(
            base ? base : pango_context_get_font_description(pango_layout_get_context(layout.get())));
        pango_font_description_set_size(font,
                                        static_cast<gint>(pango_font_description_get_size(font) * scale));
        pango_layout_set_font_description(layout.get(), font);
        pango_font_description_free(font);
    }
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment(layout.get(), centred ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
    int shownWidth;
    int shownHeight;
    pango_layout_get_pixel_size(layout.get(), &shownWidth, &shownHeight);
    return shownHeight;
}

gboolean OnDrawPanel(GtkWidget* widget, cairo_t* cr, gpointer data) {
    Native* native = currentBackend ? currentBackend->Find(PointerToHandle(data)) : nullptr;
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.10, 0.12, 0.16);
    cairo_paint(cr);
    if (!native) {
        return TRUE;
    }
    const PanelContent& panel = native->panel;
    double y = 12;
    cairo_set_source_rgb(cr, 0.62, 0.64, 0.68);
    for (const std::string& line : panel.lines) {
        y += ShowText(widget, cr, line, 1.0, 12, y, width - 24, false) + 4;
    }
    // The status text and the bar sit in the middle, below the small lines however many there are.
    double middle = std::max(y + 16, height * 0.55);
    if (!panel.status.empty()) {
        cairo_set_source_rgb(cr, 0.95, 0.95, 0.95);
        middle += ShowText(widget, cr, panel.status, 1.8, 12, middle, width - 24, true) + 16;
    }
    if (panel.progress >= 0) {
        // The display tests look for these two colours in screenshots.
        double barWidth = width * 0.6;
        double barLeft = (width - barWidth) / 2;
        cairo_set_source_rgb(cr, 0.30, 0.30, 0.35);
        cairo_rectangle(cr, barLeft, middle, barWidth, 16);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.35, 0.75, 0.40);
        cairo_rectangle(cr, barLeft, middle, barWidth * panel.progress / 100.0, 16);
        cairo_fill(cr);
    }
    return TRUE;
}

GtkMessageType MessageTypeOf(UINT type) {
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION:
        return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING:
        return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION:
        return GTK_MESSAGE_INFO;
    default:
        return GTK_MESSAGE_OTHER;
    }
}

// The boxes open now, innermost last.
std::vector<GtkDialog*> openBoxes;

void SayBox(const CString& text, const CString& caption) {
    std::fprintf(stderr, "[%s] %s\n", framework->gbkToUtf8(caption.View()).c_str(),
                 framework->gbkToUtf8(text.View()).c_str());
    std::fflush(stderr);
}

int ShowBoxOnUiThread(const CString& text, const CString& caption, UINT type, HWND owner) {
    // Checked here, on the UI thread, where the boxes are dismissed: a worker's box that was on its
    // way when the program was told to end is not shown either.
    if (framework->messageBoxesDismissed()) {
        SayBox(text, caption);
        return framework->wayOutAnswer(type);
    }
    UINT buttons = type & MB_TYPEMASK;
    GtkButtonsType gtkButtons = buttons == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                                : buttons == MB_YESNO  ? GTK_BUTTONS_YES_NO
                                                       : GTK_BUTTONS_OK;
    GtkWindow* parent = currentBackend && owner ? currentBackend->WindowOf(owner) : nullptr;
    std::string body = framework->gbkToUtf8(text.View());
    std::string title = framework->gbkToUtf8(caption.View());
    WidgetHandle dialog(gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageTypeOf(type), gtkButtons,
                                               "%s", body.c_str()));
    gtk_window_set_title(GTK_WINDOW(dialog.get()), title.c_str());
    // Enter answers with the first button, as the platform's boxes do.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog.get()),
                                    buttons == MB_YESNO ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
    // gtk_dialog_run serves a nested loop over the same context: timers, sockets and queued
    // messages go on while the box is open.
    openBoxes.push_back(GTK_DIALOG(dialog.get()));
    int response = gtk_dialog_run(GTK_DIALOG(dialog.get()));
    openBoxes.erase(std::find(openBoxes.begin(), openBoxes.end(), GTK_DIALOG(dialog.get())));
    dialog.reset();
    switch (response) {
    case GTK_RESPONSE_OK:
        return IDOK;
    case GTK_RESPONSE_CANCEL:
        return IDCANCEL;
    case GTK_RESPONSE_YES:
        return IDYES;
    case GTK_RESPONSE_NO:
        return IDNO;
    default:
        // Closed without a button: the answer of the box's way out.
        return framework->wayOutAnswer(type);
    }
}

// Ends every open box's loop as its close button would.
void CloseOpenBoxes() {
    for (GtkDialog* box : openBoxes) {
        gtk_dialog_response(box, GTK_RESPONSE_DELETE_EVENT);
    }
}

int PresentBox(const CString& text, const CString& caption, UINT type, HWND owner) {
    if (framework->isUiThread()) {
        return ShowBoxOnUiThread(text, caption, type, owner);
    }
    // A worker's box is shown by the UI thread; only the worker waits for the answer.
    int answer = 0;
    if (framework->runOnUiThread([&] { answer = ShowBoxOnUiThread(text, caption, type, owner); })) {
        return answer;
    }
    SayBox(text, caption);
    return IDOK;
}

} // namespace

} // namespace fw

extern "C" __attribute__((visibility("default"))) fw::DisplayBackend*
diduzi_make_gtk_display(const fw::GtkDisplayServices* services) {
    fw::framework = services;
    if (!services || !services->isUiThread()) {
        return nullptr;
    }
    // The windows are drawn with cairo alone. Left to itself GDK probes OpenGL when it opens the
    // display, which on a machine without a GPU loads Mesa's software renderer and LLVM: some
    // 50 MB resident for nothing the program draws. A GDK_GL the user set is kept.
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    return new fw::GtkBackend();
}

extern "C" __attribute__((visibility("default"))) void diduzi_install_gtk_presenter() {
    fw::framework->setMessageBoxPresenter(fw::PresentBox, fw::CloseOpenBoxes);
}
