#include "window_close.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "app_config.hpp"
#include "core/util/log.hpp"
#include "setup.hpp"
#include "shell_channel.hpp"

namespace veltrano::desktop {

namespace {

// Run in a world of its own, so no script of the page stands in for
// `dispatchEvent` or `Event`; the page's listeners hear it all the same.
// True when the page took the request (it asks the person).
constexpr const char* kCloseRequest = "!window.dispatchEvent(new Event('hegewarte-close', { cancelable: true }))";
constexpr const char* kCloseWorld = "hegewarte";

constexpr const char* kWaitLabel = "Warten";
constexpr const char* kCloseAnywayLabel = "Trotzdem schließen";
constexpr int kCloseAnyway = 1;
// How often the end of the server's work is looked for while a close waits.
constexpr guint kWorkLookMs = 250;

struct Closing {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string origin;
    std::shared_ptr<const ServerWork> work;
    bool report = false;
    guint waiting = 0;             // the limit's timer while a request awaits the page's answer
    GtkWidget* question = nullptr;  // over the window while the server works and the person has not answered
    guint watching = 0;            // looks for the end of that work while a close waits for it
    bool closed = false;
};

Closing* g_closing = nullptr;

void request_close();

void close_window() {
    Closing& c = *g_closing;
    if (c.closed) return;
    c.closed = true;
    if (c.waiting != 0) g_source_remove(c.waiting);
    if (c.watching != 0) g_source_remove(c.watching);
    c.waiting = c.watching = 0;
    if (c.question != nullptr) gtk_widget_destroy(c.question);
    c.question = nullptr;
    gtk_widget_destroy(c.window);
}

// The middle of a button of the question, in the question's window.
std::string middle_of(GtkWidget* dialog, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    int x = 0, y = 0;
    if (button != nullptr)
        gtk_widget_translate_coordinates(button, dialog, gtk_widget_get_allocated_width(button) / 2,
                                         gtk_widget_get_allocated_height(button) / 2, &x, &y);
    return std::to_string(x) + " " + std::to_string(y);
}

gboolean report_question(GtkWidget* dialog, GdkEvent*, gpointer text) {
    std::printf("test-report: close-question %s | %s at %s | %s at %s\n", static_cast<const std::string*>(text)->c_str(),
                kWaitLabel, middle_of(dialog, GTK_RESPONSE_CANCEL).c_str(), kCloseAnywayLabel,
                middle_of(dialog, kCloseAnyway).c_str());
    std::fflush(stdout);
    return FALSE;
}

gboolean on_work_look(gpointer) {
    Closing& c = *g_closing;
    if (c.work->running()) return G_SOURCE_CONTINUE;
    c.watching = 0;
    log::info(kLogTarget, "Die Arbeit des Servers ist beendet; das Fenster schließt wie erbeten");
    if (c.question != nullptr) {
        close_window();
    } else {
        // Since "Warten" the person may have typed: the page is asked again.
        request_close();
    }
    return G_SOURCE_REMOVE;
}

void on_question_answer(GtkDialog* dialog, gint response, gpointer) {
    Closing& c = *g_closing;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    c.question = nullptr;
    if (response == kCloseAnyway) {
        log::info(kLogTarget, "Fenster trotz laufender Arbeit des Servers geschlossen");
        close_window();
    }
    // Otherwise the close waits; the look for the work's end goes on.
}

void ask_about(const std::string& work) {
    Closing& c = *g_closing;
    if (c.question != nullptr) {
        gtk_window_present(GTK_WINDOW(c.question));
        return;
    }
    const std::string title = work + " läuft";
    const std::string primary = "Eine " + work + " läuft noch.";
    const std::string secondary =
        "Das Fenster schließt sich von selbst, sobald sie fertig ist. Wenn Sie es trotzdem jetzt schließen, wird "
        "sie im Hintergrund zu Ende geführt; schalten Sie den Computer bis dahin nicht aus.";
    log::info(kLogTarget, "Schließen des Fensters: {} läuft noch, nachgefragt", work);
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(c.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", primary.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), (std::string("_") + kCloseAnywayLabel).c_str(), kCloseAnyway);
    GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(dialog), (std::string("_") + kWaitLabel).c_str(),
                                            GTK_RESPONSE_CANCEL);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(wait);
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_answer), nullptr);
    if (c.report) {
        auto* text = new std::string(primary + " " + secondary);
        g_signal_connect_data(
            dialog, "map-event", G_CALLBACK(report_question), text,
            +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); }, G_CONNECT_AFTER);
    }
    c.question = dialog;
    if (c.watching == 0) c.watching = g_timeout_add(kWorkLookMs, on_work_look, nullptr);
    gtk_widget_show_all(dialog);
}

// The page agreed to the close, or cannot answer.
void close_now() {
    Closing& c = *g_closing;
    if (c.closed) return;
    if (c.waiting != 0) g_source_remove(c.waiting);
    c.waiting = 0;
    if (auto work = c.work->running()) return ask_about(*work);
    close_window();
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

void request_close() {
    Closing& c = *g_closing;
    if (c.closed) return;
    if (c.question != nullptr) {
        gtk_window_present(GTK_WINDOW(c.question));
        return;
    }
    // One request at a time; a second click waits for the page's answer.
    if (c.waiting != 0) return;
    const char* uri = webkit_web_view_get_uri(c.view);
    if (uri == nullptr || !at_origin(uri, c.origin)) return close_now();
    c.waiting = g_timeout_add(static_cast<guint>(kPageAnswerLimit.count()), on_no_answer, nullptr);
    webkit_web_view_evaluate_javascript(c.view, kCloseRequest, -1, kCloseWorld, nullptr, nullptr, on_page_answer,
                                        nullptr);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    if (g_closing->closed) return FALSE;
    request_close();
    return TRUE;
}

gboolean close_from_idle(gpointer) {
    close_now();
    return G_SOURCE_REMOVE;
}

}  // namespace

void ask_page_before_closing(GtkWindow* window, WebKitWebView* view, const std::string& origin,
                             std::shared_ptr<const ServerWork> work, bool report) {
    // Lives as long as the program.
    g_closing = new Closing{GTK_WIDGET(window), view, origin, std::move(work), report};
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
}

void close_window_now() {
    if (g_closing != nullptr) g_idle_add(close_from_idle, nullptr);
}

}  // namespace veltrano::desktop
