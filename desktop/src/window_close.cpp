#include "window_close.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell_channel.hpp"

namespace veltrano::desktop {

namespace {

// Run in a world of its own, so no script of the page stands in for
// `dispatchEvent` or `Event`; the page's listeners hear it all the same.
// True when the page took the request (it asks the person).
constexpr const char* kCloseRequest = "!window.dispatchEvent(new Event('hegewarte-close', { cancelable: true }))";
constexpr const char* kCloseWorld = "hegewarte";

struct Closing {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string origin;
    guint waiting = 0;  // the limit's timer while a request awaits the page's answer
    bool closed = false;
};

Closing* g_closing = nullptr;

void close_now() {
    Closing& c = *g_closing;
    if (c.closed) return;
    if (c.waiting != 0) g_source_remove(c.waiting);
    c.waiting = 0;
    c.closed = true;
    gtk_widget_destroy(c.window);
}

gboolean on_no_answer(gpointer) {
    g_closing->waiting = 0;
    // A page caught in a loop would go on spinning after the program ended.
    webkit_web_view_terminate_web_process(g_closing->view);
    close_now();
    return G_SOURCE_REMOVE;
}

void on_page_answer(GObject* view, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    // Read and released at once: nothing of the engine's shared script
    // context is held past this call (page_message.hpp).
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    const bool asking = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    if (err != nullptr) g_error_free(err);
    Closing& c = *g_closing;
    // A late answer to a request the limit already settled.
    if (c.closed || c.waiting == 0) return;
    g_source_remove(c.waiting);
    c.waiting = 0;
    if (!asking) close_now();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    Closing& c = *g_closing;
    if (c.closed) return FALSE;
    // One request at a time; a second click waits for the page's answer.
    if (c.waiting != 0) return TRUE;
    const char* uri = webkit_web_view_get_uri(c.view);
    if (uri == nullptr || !at_origin(uri, c.origin)) {
        close_now();
        return TRUE;
    }
    c.waiting = g_timeout_add(static_cast<guint>(kPageAnswerLimit.count()), on_no_answer, nullptr);
    webkit_web_view_evaluate_javascript(c.view, kCloseRequest, -1, kCloseWorld, nullptr, nullptr, on_page_answer,
                                        nullptr);
    return TRUE;
}

gboolean close_from_idle(gpointer) {
    close_now();
    return G_SOURCE_REMOVE;
}

}  // namespace

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view, const std::string& origin) {
    g_closing = new Closing{GTK_WIDGET(window), view, origin};  // lives as long as the program
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
}

void close_window_now() {
    if (g_closing != nullptr) g_idle_add(close_from_idle, nullptr);
}

}  // namespace veltrano::desktop
