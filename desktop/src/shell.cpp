#include "shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app_config.hpp"
#include "assets.hpp"
#include "cert_trust.hpp"
#include "core/http/webview_origins.hpp"
#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "setup.hpp"

namespace veltrano::desktop {

namespace {

constexpr const char* kHandlerName = "hegewarte";

// Gives the page a promise-returning invoke(). WebKit rejects with an Error
// whose message is our text; the page gets the text itself.
constexpr const char* kInvokeShim = R"JS(
(function () {
  if (window.hegewarte) return;
  const channel = window.webkit.messageHandlers.hegewarte;
  Object.defineProperty(window, 'hegewarte', {
    value: Object.freeze({
      invoke(command, args) {
        return channel.postMessage({ command: String(command), args: args === undefined ? {} : args })
          .then(() => undefined, (e) => { throw (e && e.message !== undefined) ? e.message : String(e); });
      },
    }),
  });
})();
)JS";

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
    GBytes* data = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type_for(path)).c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Result<void> result;
};

gboolean deliver_reply(gpointer data) {
    auto* p = static_cast<PendingReply*>(data);
    if (p->result) {
        JSCValue* undefined = jsc_value_new_undefined(p->context);
        webkit_script_message_reply_return_value(p->reply, undefined);
        g_object_unref(undefined);
    } else {
        webkit_script_message_reply_return_error_message(p->reply, p->result.error().message.c_str());
    }
    webkit_script_message_reply_unref(p->reply);
    g_object_unref(p->context);
    delete p;
    return G_SOURCE_REMOVE;
}

// A text member of a page value, or none when the value is no object or the
// member is no text.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) return std::nullopt;
    std::optional<std::string> out;
    JSCValue* v = jsc_value_object_get_property(object, name);
    if (jsc_value_is_string(v)) {
        char* text = jsc_value_to_string(v);
        out = text;
        g_free(text);
    }
    g_object_unref(v);
    return out;
}

// The page's commands. The installer blocks, so it runs off the main thread
// and the answer comes back through the main loop.
gboolean on_command(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    const std::string command = string_property(message, "command").value_or("");
    if (command != "trust_imported_certificate") {
        webkit_script_message_reply_return_error_message(reply, fmt::format("command {} not found", command).c_str());
        return TRUE;
    }
    std::optional<std::string> path;
    if (jsc_value_is_object(message)) {
        JSCValue* args = jsc_value_object_get_property(message, "args");
        path = string_property(args, "path");
        g_object_unref(args);
    }
    if (!path) {
        webkit_script_message_reply_return_error_message(
            reply, "ungültiger Aufruf von trust_imported_certificate: Argument path fehlt oder ist kein Text");
        return TRUE;
    }
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
    std::thread([pending, p = std::move(*path)] {
        pending->result = trust_imported_certificate(p);
        g_idle_add(deliver_reply, pending);
    }).detach();
    return TRUE;
}

gboolean on_test_report(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    char* text = jsc_value_to_string(value);
    std::printf("test-report: %s\n", text);
    std::fflush(stdout);
    g_free(text);
    JSCValue* undefined = jsc_value_new_undefined(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, undefined);
    g_object_unref(undefined);
    return TRUE;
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

GtkWidget* build_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                     G_CALLBACK(on_command), nullptr);
    if (std::getenv(kTestPageVariable) != nullptr) {
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "testReport", nullptr);
        g_signal_connect(content, "script-message-with-reply-received::testReport", G_CALLBACK(on_test_report),
                         nullptr);
    }
    WebKitUserScript* shim = webkit_user_script_new(kInvokeShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, shim);
    webkit_user_script_unref(shim);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, kWindowLabel);
    gtk_window_set_role(GTK_WINDOW(window), kWindowLabel);
    gtk_window_set_title(GTK_WINDOW(window), kProductName);
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = kWindowMinWidth;
    hints.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view),
                             (std::string(webview::kSchemeOrigin) + "/" + kWindowPage).c_str());
    return window;
}

}  // namespace

int desktop_main(int argc, char** argv) {
    install_logger();
    if (!gtk_init_check(&argc, &argv)) fatal("Anwendung konnte nicht gestartet werden: keine Anzeige");

    KernhalleProzess state;
    WebKitWebContext* context = webkit_web_context_get_default();
    const std::string scheme = scheme_name();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (auto r = setup_app(state); !r) fatal(r.error().message);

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

    GtkWidget* window = build_window();
    gtk_widget_show_all(window);
    gtk_main();

    on_exit(state);
    return 0;
}

}  // namespace veltrano::desktop
