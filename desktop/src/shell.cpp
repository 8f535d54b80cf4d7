#include "shell.hpp"

#include <curl/curl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "app_config.hpp"
#include "assets.hpp"
#include "core/http/webview_origins.hpp"
#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "facilities.hpp"
#include "file_drop.hpp"
#include "icon.hpp"
#include "page_message.hpp"
#include "setup.hpp"
#include "shell_channel.hpp"
#include "view_certificates.hpp"
#include "window_close.hpp"

namespace veltrano::desktop {

namespace {

namespace fs = std::filesystem;

std::string scheme_name() {
    const std::string_view origin = webview::kSchemeOrigin;
    return std::string(origin.substr(0, origin.find("://")));
}

std::optional<std::string> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
}

// Serves the embedded files; only the one origin, nothing from disk.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(webview::kSchemeOrigin) + "/";
    if (!uri.starts_with(prefix)) return finish_not_found(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";

    std::string body;
    if (const char* test_page = std::getenv(kTestPageVariable); test_page != nullptr && path == "/index.html") {
        auto page = read_file(test_page);
        if (!page) return finish_not_found(request);
        body = std::move(*page);
    } else {
        auto asset = find_asset(path);
        if (!asset) return finish_not_found(request);
        auto bytes = decompress_asset(*asset);
        if (!bytes) return finish_not_found(request);
        body = std::move(*bytes);
    }
    const auto size = static_cast<gint64>(body.size());
    const std::string type(content_type_for(path));
    GBytes* data = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // The header map replaces whatever the response held before, the type
    // given on its own included; under nosniff a stylesheet without its type
    // in the headers is refused, so the type travels in the map as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// A report wants no answer, so its message leaves nothing behind.
void on_test_report(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    std::printf("test-report: %s\n", text);
    std::fflush(stdout);
    g_free(text);
}

void install_logger() {
    const std::string filter = env_var(log::kFilterVariable).value_or("info");
    const std::string style = env_var("ORG_LOG_STYLE").value_or("auto");
    const bool colour = style == "always" || (style != "never" && ::isatty(STDERR_FILENO) == 1);
    log::install_log_stream(stderr, filter, colour);
}

[[noreturn]] void fatal(const std::string& text) {
    log::error(kLogTarget, "{}", text);
    std::fprintf(stderr, "hegewarte: %s\n", text.c_str());
    std::exit(1);
}

bool is_blank(const char* uri) { return std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0; }

// The view stays at the app's origin and never opens a second window. A link
// the user follows to a mail, telephone or web address goes to the default
// program instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer origin) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (at_origin(uri, *static_cast<const std::string*>(origin)) || is_blank(uri)))
        return FALSE;
    if (webkit_navigation_action_is_user_gesture(action) && is_external_link(uri))
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page writes files only through the dialogs' rule; a download would
// put one wherever the engine chose.
void on_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

void add_script(WebKitUserContentManager* content, const char* source) {
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The engine's own menu offers Back, Forward, Stop and Reload, any of which
// drops what a person typed. In a field the page gets the editing entries,
// in German whatever the system's language, and elsewhere no menu at all.
constexpr std::pair<WebKitContextMenuAction, const char*> kEditingEntries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Ausschneiden"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Kopieren"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Einfügen"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Alles auswählen"},
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer report) {
    const bool editable = webkit_hit_test_result_context_is_editable(hit);
    std::string shown;
    if (editable) {
        webkit_context_menu_remove_all(menu);
        for (const auto& [action, label] : kEditingEntries) {
            if (label == nullptr) {
                webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
                continue;
            }
            webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, label));
            shown += shown.empty() ? label : std::string("|") + label;
        }
    }
    // Under the test hooks each menu is reported, as the page's lines are.
    if (report != nullptr) {
        std::printf("test-report: context-menu %s\n", editable ? shown.c_str() : "(keins)");
        std::fflush(stdout);
    }
    return editable ? FALSE : TRUE;
}

// The configured size, within the work area of the monitor (a small screen,
// a panel) but never below the minimum: without a window manager that
// limits it, a taller window would put its lower part out of reach.
void set_start_size(GtkWindow* window) {
    int width = kWindowWidth;
    int height = kWindowHeight;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        width = std::clamp(area.width, kWindowMinWidth, kWindowWidth);
        height = std::clamp(area.height, kWindowMinHeight, kWindowHeight);
    }
    gtk_window_set_default_size(window, width, height);
}

void set_window_icon(GtkWindow* window) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(kWindowIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                               kIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
}

GtkWidget* build_window(const std::string& origin, KernhalleProzess& state) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, kWindowLabel);
    gtk_window_set_role(GTK_WINDOW(window), kWindowLabel);
    gtk_window_set_title(GTK_WINDOW(window), kProductName);
    set_start_size(GTK_WINDOW(window));
    GdkGeometry hints{};
    hints.min_width = kWindowMinWidth;
    hints.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    set_window_icon(GTK_WINDOW(window));

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    install_shell_channel(content, WEBKIT_WEB_VIEW(view), GTK_WINDOW(window), origin, state);
    // Test hooks: a script file run in every page of the top frame at its
    // start, after the channel is in place, the report channel it and a
    // test page write to, and the page's console on stderr ("CONSOLE ..."
    // lines), where the engine's own complaints show too: a refused file, a
    // broken policy.
    const char* test_script = std::getenv(kTestScriptVariable);
    const bool test_hooks = std::getenv(kTestPageVariable) != nullptr || test_script != nullptr;
    if (test_hooks) {
        g_signal_connect(content, "script-message-received::testReport", G_CALLBACK(on_test_report), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "testReport");
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                     TRUE);
    }
    if (test_script != nullptr) {
        if (auto source = read_file(test_script)) add_script(content, source->c_str());
    }
    g_object_unref(content);
    auto* kept_origin = new std::string(origin);  // lives as long as the view
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), kept_origin);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), test_hooks ? view : nullptr);
    watch_file_drops(WEBKIT_WEB_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { page_gone(); }), nullptr);
    ask_page_before_closing(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), origin, state.work, test_hooks);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    const std::string page = origin == webview::kSchemeOrigin ? origin + "/" + kWindowPage : origin + "/";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page.c_str());
    return window;
}

}  // namespace

int desktop_main(int argc, char** argv) {
    install_logger();
    // During development the page comes from the Vite server instead, and
    // only from one of its usual local addresses.
    std::string origin = webview::kSchemeOrigin;
    if (auto dev = env_var(kDevUrlVariable)) {
        auto o = dev_origin(*dev);
        if (!o) fatal(o.error().message);
        origin = *o;
    }
    if (!gtk_init_check(&argc, &argv)) fatal("Anwendung konnte nicht gestartet werden: keine Anzeige");
    curl_global_init(CURL_GLOBAL_DEFAULT);

    KernhalleProzess state;
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme = scheme_name();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (auto r = setup_app(state); !r) fatal(r.error().message);
    admit_known_certificates();
    g_signal_connect(context, "download-started", G_CALLBACK(on_download), nullptr);

    // Ended by a signal, the program still ends its server child on the way
    // out, as closing the window does.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(sig,
                          [](gpointer) -> gboolean {
                              gtk_main_quit();
                              return G_SOURCE_REMOVE;
                          },
                          nullptr);
    }

    GtkWidget* window = build_window(origin, state);
    gtk_widget_show_all(window);
    gtk_main();

    on_exit(state);
    return 0;
}

}  // namespace veltrano::desktop
