/*
 * Runs what the page asks of the program: file dialogs and file writes, notifications, links,
 * updates, certificate trust, closing and relaunching. A script injected at document start posts a
 * secret, an operation name and JSON arguments; on_message checks where the call came from, wraps
 * the reply in a Pending and hands it to dispatch. From there a call is answered at once, when a
 * dialog responds, or by a worker thread whose result returns through the main loop. What the user
 * picks in dialogs is remembered in the one Channel and decides what later calls may write, list
 * or trust. install_shell_channel has to run before the page loads, since both the script and the
 * handler must be there by then.
 */
#include "shell_channel.hpp"

#include <libnotify/notify.h>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>

#include "app_config.hpp"
#include "cert_trust.hpp"
#include "core/util/env.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/random.hpp"
#include "core/util/upload.hpp"
#include "facilities.hpp"
#include "file_drop.hpp"
#include "given_file.hpp"
#include "page_message.hpp"
#include "setup.hpp"
#include "updater.hpp"
#include "view_certificates.hpp"
#include "window_close.hpp"

namespace veltrano::desktop {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The same name is spelled out in the script below, in messageHandlers and as the window property,
// and it is also the detail of the signal connected at the end. A change here needs the same
// change in the script, or calls find no handler.
constexpr const char* kShellHandlerName = "hegewarteShell";

// Arguments and results travel as JSON text, so nothing of the page's
// objects (getters, prototypes) runs in here; the answer comes as a text
// (page_message.hpp).
constexpr const char* kShellShim = R"JS(
(function () {
  if (window.hegewarteShell) return;
  const channel = window.webkit.messageHandlers.hegewarteShell;
  const post = channel.postMessage.bind(channel);
  const secret = '@SECRET@';
  const stringify = JSON.stringify;
  const settle = @SETTLE@;
  const shell = Object.freeze({
    call(name, args) {
      let text;
      try {
        text = stringify(args === undefined || args === null ? {} : args);
      } catch (e) {
        return Promise.reject('Ungültige Argumente');
      }
      return post({ secret, name: String(name), args: text }).then(() => null, settle);
    },
  });
  Object.defineProperty(window, 'hegewarteShell', { value: shell, writable: false, configurable: false });
})();
)JS";

// Outside the mutex-guarded parts, the fields are read and changed on the main thread only. Worker
// lambdas get copies of what they need, so grants and opened carry no lock.
struct Channel {
    std::string origin;
    // Sent along with each call by the injected script. A message posted to the handler without it
    // is rejected in on_message.
    std::string secret;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    // Borrowed from the caller of install_shell_channel, which has to keep it alive as long as the
    // page can call; relaunch uses it.
    KernhalleProzess* state = nullptr;
    WriteGrants grants;
    std::set<std::string> opened;  // what the open dialog answered in this run, for the certificate
    // When set, show_dialog opens no window and takes its answers from test_answers, first line
    // first.
    bool test_dialogs = false;
    std::deque<std::string> test_answers;
    std::mutex update_mutex;
    std::optional<UpdateManifest> offered;  // guarded by update_mutex
    std::mutex install_mutex;               // one installation at a time
    // Calls to the notification service come from several worker threads; this lets one of them at
    // a time into libnotify.
    std::mutex notify_mutex;
};

// Set before the message handler is registered, so the callbacks and workers here use it without a
// null check.
Channel* g_channel = nullptr;

// One call of the page waiting for its answer.
struct Pending {
    PageReply reply;
    // Written by the worker before deliver is queued and read by deliver afterwards, so it needs
    // no lock. Calls answered directly pass their result to finish and leave this one unused.
    Result<Json> result = Json(nullptr);
    std::function<void()> then{};  // on the main thread, before the answer
};

// Ends a call: answers the page and frees p, so each path out of dispatch must come here exactly
// once and must not touch p afterwards. A second call would free it twice; none would leave the
// page's promise pending.
void finish(Pending* p, Result<Json> result) {
    if (result) {
        // A file name need not be valid UTF-8; the page gets it with replacement characters.
        p->reply.resolve_json(result->dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
        // Only the message text goes to the page, so errors passed in here should be worded for
        // the user.
        p->reply.reject(result.error().message);
    }
    delete p;
}

// The idle callback that brings a worker's result back to the main thread. It returns
// G_SOURCE_REMOVE because p is gone after finish, and a repeated run would use freed memory.
gboolean deliver(gpointer data) {
    auto* p = static_cast<Pending*>(data);
    // Runs whether the work succeeded or failed, so a follow-up step has to find out for itself if
    // there is anything to do.
    if (p->then) p->then();
    finish(p, std::move(p->result));
    return G_SOURCE_REMOVE;
}

// `work` runs on a thread of its own and touches nothing of GTK or the
// engine; its result is answered from the main loop, after `then` ran there.
void run_async(Pending* p, std::function<Result<Json>()> work, std::function<void()> then = {}) {
    p->then = std::move(then);
    // The thread is detached and nobody joins it, so work must own or copy what it captures;
    // references to the arguments of dispatch would dangle.
    std::thread([p, work = std::move(work)] {
        p->result = work();
        // g_idle_add may be called from any thread. The worker must not touch p after this line,
        // as the main loop may already have answered and deleted it.
        g_idle_add(deliver, p);
    }).detach();
}

// An absent argument and one of another type both give nullopt: with {"path": 5}, asking for
// "path" is the same as with {}. Callers turn that into the missing() error or a default.
std::optional<std::string> text_arg(const Json& args, const char* name) {
    const auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<Json> missing(const char* name) { return fail(std::string("Argument fehlt oder ist kein Text: ") + name); }

// ---- dialogs ----

enum class DialogKind { Open, Save, Folder };

// A file the open dialog answered.
Result<Json> read_opened(const fs::path& path) {
    auto file = read_given(path, kMaxUploadBytes);
    if (!file) return std::unexpected(file.error());
    // No bytes without an error means the file exceeds kMaxUploadBytes. Here that fails the whole
    // call, while a drop reports it for the one file.
    if (!file->bytes) return fail("Datei ist zu groß");
    return Json{{"path", path.string()}, {"name", path.filename().string()}, {"data_base64", base64_encode(*file->bytes)}};
}

// The files of a drop, each with its bytes (null when more than the page
// may send) or the reason it could not be read; the page checks them as it
// checks chosen ones.
Json read_dropped(const std::vector<fs::path>& paths) {
    Json files = Json::array();
    for (const auto& path : paths) {
        Json entry{{"name", path.filename().string()}};
        // A file that fails gets an error entry instead of ending the loop, so three dropped files
        // with one unreadable still give three entries, in the order of the drop.
        if (auto file = read_given(path, kMaxUploadBytes); !file) {
            entry["error"] = file.error().message;
        } else {
            entry["size"] = file->size;
            // The size is given even when the bytes are null, so the page can tell a file that is
            // too large from an empty one, whose data is an empty text.
            entry["data_base64"] = file->bytes ? Json(base64_encode(*file->bytes)) : Json(nullptr);
        }
        files.push_back(std::move(entry));
    }
    return files;
}

// The answer to a dialog, on the main thread, where the grants change.
void answer_dialog(Pending* p, DialogKind kind, const std::optional<std::string>& chosen) {
    // Cancelling is not an error: the page gets null. An empty name counts as cancelled too, which
    // lets an empty line in the test answers stand for it.
    if (!chosen || chosen->empty()) return finish(p, Json(nullptr));
    const fs::path path(*chosen);
    switch (kind) {
        case DialogKind::Open:
            // Kept as the exact text that goes back to the page as "path";
            // trust_imported_certificate later looks up the same text.
            g_channel->opened.insert(*chosen);
            // Reading may take a while; the window stays responsive meanwhile.
            return run_async(p, [path] { return read_opened(path); });
        // The grant is recorded before the page learns the path, so a write_file sent right after
        // the answer already finds it.
        case DialogKind::Save: g_channel->grants.grant_file(path); return finish(p, Json(path.string()));
        case DialogKind::Folder: g_channel->grants.grant_folder(path); return finish(p, Json(path.string()));
    }
}

// Carries a call across the time the dialog is open. It is created in show_dialog and deleted in
// on_dialog_response, while the Pending inside passes on to answer_dialog.
struct DialogCall {
    Pending* pending;
    DialogKind kind;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* call = static_cast<DialogCall*>(data);
    std::optional<std::string> chosen;
    // Any other response, such as cancelling or closing the dialog, leaves chosen empty and so
    // answers null.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
            chosen = name;
            g_free(name);
        }
    }
    answer_dialog(call->pending, call->kind, chosen);
    delete call;
    // A native dialog belongs to whoever created it, so the reference from
    // gtk_file_chooser_native_new is dropped here, once the file name has been read.
    g_object_unref(dialog);
}

void show_dialog(Pending* p, DialogKind kind, const Json& args) {
    if (g_channel->test_dialogs) {
        std::optional<std::string> answer;
        // With the answers used up, each further dialog counts as cancelled instead of waiting for
        // a person.
        if (!g_channel->test_answers.empty()) {
            answer = g_channel->test_answers.front();
            g_channel->test_answers.pop_front();
        }
        answer_dialog(p, kind, answer);
        return;
    }
    const std::string title = text_arg(args, "title").value_or(kind == DialogKind::Open   ? "Datei öffnen"
                                                               : kind == DialogKind::Save ? "Speichern unter"
                                                                                          : "Ordner wählen");
    const GtkFileChooserAction action = kind == DialogKind::Open   ? GTK_FILE_CHOOSER_ACTION_OPEN
                                        : kind == DialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                   : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    const char* accept = kind == DialogKind::Open ? "Öffnen" : kind == DialogKind::Save ? "Speichern" : "Auswählen";
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), g_channel->window, action, accept, "Abbrechen");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Filters are optional and read leniently: entries that are not objects and extensions that
    // are not text are skipped. {"name": "Bilder", "extensions": ["png", "jpg"]} becomes one
    // filter with the patterns *.png and *.jpg.
    if (const auto it = args.find("filters"); it != args.end() && it->is_array()) {
        for (const auto& f : *it) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, text_arg(f, "name").value_or("").c_str());
            if (const auto ex = f.find("extensions"); ex != f.end() && ex->is_array()) {
                for (const auto& e : *ex)
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            }
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    if (kind == DialogKind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // The suggestion comes from the page, so it is used only if is_plain_name accepts it;
        // otherwise the name field is left without one.
        if (auto name = text_arg(args, "default_name"); name && is_plain_name(*name))
            gtk_file_chooser_set_current_name(chooser, name->c_str());
    }
    // Showing the dialog returns at once and the response comes later from the main loop, so the
    // call has to live on the heap.
    auto* call = new DialogCall{p, kind};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- notifications ----

bool notification_service_answers() {
    // Asking the service is a blocking call over D-Bus, which is why dispatch runs this on a
    // worker thread.
    std::lock_guard lock(g_channel->notify_mutex);
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol_version = nullptr;
    const bool ok = notify_get_server_info(&name, &vendor, &version, &protocol_version) == TRUE;
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(protocol_version);
    return ok;
}

// Whether the service reads the body as markup (caller holds notify_mutex).
bool service_reads_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    // A null list, as when the service cannot be asked, skips the loop and counts as no markup, so
    // the body is then sent unescaped.
    for (GList* c = caps; c != nullptr; c = c->next)
        markup = markup || g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

// The body carries a partner's name: a service that reads markup gets it
// escaped, so "<b>" or "<a href>" in a name shows as typed. The summary is
// plain text to every service.
Result<Json> send_notification(const std::string& title, const std::string& body) {
    // Held from the capability query to the end of the show call, which also meets what
    // service_reads_markup expects of its caller.
    std::lock_guard lock(g_channel->notify_mutex);
    std::string shown = body;
    if (service_reads_markup()) {
        char* escaped = g_markup_escape_text(body.c_str(), -1);
        shown = escaped;
        g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), shown.c_str(), nullptr);
    GError* err = nullptr;
    const bool ok = notify_notification_show(n, &err) == TRUE;
    g_object_unref(n);
    if (!ok) {
        // GLib's text is in the system's language, often English: the log
        // keeps it, the page gets German.
        log::warn(kLogTarget, "Benachrichtigung nicht gesendet: {}", err != nullptr ? err->message : "");
        if (err != nullptr) g_error_free(err);
        return fail("Benachrichtigung konnte nicht gesendet werden: der Benachrichtigungsdienst hat sie nicht angenommen");
    }
    return Json(nullptr);
}

// ---- the operations ----

void dispatch(Pending* p, const std::string& name, const Json& args) {
    // Runs on the main thread and owns p until it passes it on. Each branch returns right after
    // finish, run_async or show_dialog; falling through would answer the same call again at the
    // bottom.
    Channel& c = *g_channel;
    if (name == "app_version") return finish(p, Json(kVersion));
    if (name == "dialog_open") return show_dialog(p, DialogKind::Open, args);
    if (name == "dialog_save") return show_dialog(p, DialogKind::Save, args);
    if (name == "dialog_folder") return show_dialog(p, DialogKind::Folder, args);
    if (name == "dropped_files")
        return run_async(p, [files = take_dropped_files()]() -> Result<Json> { return read_dropped(files); });
    if (name == "join_path") {
        const auto folder = text_arg(args, "folder");
        const auto file = text_arg(args, "name");
        if (!folder) return finish(p, missing("folder"));
        if (!file) return finish(p, missing("name"));
        auto joined = join_path(*folder, *file);
        if (!joined) return finish(p, std::unexpected(joined.error()));
        return finish(p, Json(*joined));
    }
    if (name == "write_file") {
        const auto path = text_arg(args, "path");
        const auto data = text_arg(args, "data_base64");
        if (!path) return finish(p, missing("path"));
        if (!data) return finish(p, missing("data_base64"));
        // Grants are checked here, before the worker starts, because dialogs change them on the
        // main thread. The worker gets the path, the decoded bytes and the overwrite rule as
        // copies.
        if (!c.grants.allows(*path))
            return finish(p, fail("Schreiben nur in eine im Dialog gewählte Datei oder einen gewählten Ordner"));
        const auto bytes = base64_decode(*data);
        if (!bytes) return finish(p, fail("Ungültige Daten"));
        // A file chosen in the save dialog was confirmed there; a name in a
        // chosen folder never replaces what the folder holds.
        const auto existing = c.grants.chosen_file(*path) ? Existing::Replace : Existing::Keep;
        return run_async(p, [path = *path, bytes = *bytes, existing]() -> Result<Json> {
            if (auto r = write_bytes(path, bytes, existing); !r) return std::unexpected(r.error());
            return Json(nullptr);
        });
    }
    if (name == "folder_names") {
        const auto folder = text_arg(args, "folder");
        if (!folder) return finish(p, missing("folder"));
        // Needs a folder picked in the folder dialog; a file granted by the save dialog does not
        // open its folder for listing.
        if (!c.grants.chosen_folder(*folder)) return finish(p, fail("Lesen nur in einem im Dialog gewählten Ordner"));
        return run_async(p, [folder = *folder]() -> Result<Json> {
            auto names = folder_names(folder);
            if (!names) return std::unexpected(names.error());
            return Json(*names);
        });
    }
    if (name == "open_external") {
        const auto url = text_arg(args, "url");
        if (!url) return finish(p, missing("url"));
        // Limits what reaches the system's default programs to the links is_external_link accepts,
        // the same test the view applies to links the user follows.
        if (!is_external_link(*url)) return finish(p, fail("Dieser Link kann nicht geöffnet werden"));
        GError* err = nullptr;
        if (g_app_info_launch_default_for_uri(url->c_str(), nullptr, &err) != TRUE) {
            // The error is read before it is freed, and only these two GIO codes select the
            // message that no program is set up.
            const bool no_program = err != nullptr && err->domain == G_IO_ERROR &&
                                    (err->code == G_IO_ERROR_NOT_FOUND || err->code == G_IO_ERROR_NOT_SUPPORTED);
            log::warn(kLogTarget, "Link nicht geöffnet: {}", err != nullptr ? err->message : "");
            if (err != nullptr) g_error_free(err);
            return finish(p, fail(no_program ? "Link konnte nicht geöffnet werden: kein Programm dafür eingerichtet"
                                             : "Link konnte nicht geöffnet werden"));
        }
        return finish(p, Json(nullptr));
    }
    // Both names run the same query: the answer is whether a notification service responds, and
    // asking for permission opens no prompt.
    if (name == "notification_permitted" || name == "notification_request")
        return run_async(p, []() -> Result<Json> { return Json(notification_service_answers()); });
    if (name == "notification_send") {
        const auto title = text_arg(args, "title");
        const auto body = text_arg(args, "body");
        if (!title) return finish(p, missing("title"));
        if (!body) return finish(p, missing("body"));
        return run_async(p, [t = *title, b = *body] { return send_notification(t, b); });
    }
    if (name == "update_check") {
        return run_async(p, []() -> Result<Json> {
            auto found = check_for_update(update_settings(), kVersion);
            if (!found) return std::unexpected(found.error());
            std::lock_guard lock(g_channel->update_mutex);
            // Stored even when empty, so a check that finds nothing withdraws an earlier offer. A
            // failed check returns before this and leaves the earlier offer in place.
            g_channel->offered = *found;
            if (!*found) return Json{{"available", false}};
            return Json{{"available", true}, {"version", (*found)->version}, {"body", (*found)->body}};
        });
    }
    if (name == "update_install") {
        return run_async(p, []() -> Result<Json> {
            std::optional<UpdateManifest> offered;
            {
                std::lock_guard lock(g_channel->update_mutex);
                // Copied under a short lock, so an update_check running during a long installation
                // does not wait for it. What gets installed is the manifest the last successful
                // check found, not data passed by the page.
                offered = g_channel->offered;
            }
            if (!offered) return fail("Kein Update verfügbar");
            std::lock_guard installing(g_channel->install_mutex);
            auto root = installation_root();
            if (!root) return std::unexpected(root.error());
            if (auto r = install_update(update_settings(), *offered, *root, kMaxUpdateBytes); !r)
                return std::unexpected(r.error());
            return Json(nullptr);
        });
    }
    if (name == "trust_imported_certificate") {
        const auto path = text_arg(args, "path");
        if (!path) return finish(p, missing("path"));
        // Only a file the user picked in this run's open dialog is taken;
        // the page alone cannot name one.
        const bool chosen = c.opened.contains(*path);
        // Shared by the two lambdas: the worker fills it and the follow-up on the main thread
        // reads it, since admitting a certificate concerns the view.
        auto kept = std::make_shared<std::optional<fs::path>>();
        return run_async(
            p,
            [kept, chosen, path = *path]() -> Result<Json> {
                auto data = app_data_dir();
                if (!data) return std::unexpected(data.error());
                auto imported = trust_imported_certificate(*data, path, chosen);
                *kept = imported.kept;
                // The kept path is stored before this test, so a certificate that was kept is
                // admitted to the view even when the trust step reports an error to the page.
                if (!imported.trusted) return std::unexpected(imported.trusted.error());
                return Json(nullptr);
            },
            [kept] {
                // Empty when the data folder was not found or no file was kept; then nothing is
                // admitted.
                if (*kept) admit_certificate(**kept);
            });
    }
    if (name == "close_window") {
        close_window_now();
        return finish(p, Json(nullptr));
    }
    if (name == "relaunch") {
        auto r = relaunch(*c.state);
        return finish(p, std::unexpected(r.error()));
    }
    finish(p, fail("Unbekannte Funktion: " + name));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    Channel& c = *g_channel;
    const char* uri = webkit_web_view_get_uri(c.view);
    auto member = [&](const char* key) { return string_member(message, key); };
    // The URI is null before anything is loaded. A missing secret is an empty optional, which
    // never equals the stored text, so it is refused like a wrong one.
    if (uri == nullptr || !at_origin(uri, c.origin) || member("secret") != c.secret) {
        PageReply(reply).reject("Aufruf nur von der Seite der Anwendung erlaubt");
        return TRUE;
    }
    const std::string name = member("name").value_or("");
    // The false turns off exceptions, so broken JSON comes back as a discarded value. Missing
    // arguments count as {}, while valid JSON that is no object, such as [1] or null, is refused
    // below.
    const Json args = Json::parse(member("args").value_or("{}"), nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        PageReply(reply).reject("Ungültige Argumente");
        return TRUE;
    }
    dispatch(new Pending{PageReply(reply)}, name, args);
    // TRUE tells WebKit that the reply is handled here, even if the answer comes only later.
    return TRUE;
}

}  // namespace

bool at_origin(const std::string& uri, const std::string& origin) {
    if (!uri.starts_with(origin)) return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
           uri[origin.size()] == '#';
}

void install_shell_channel(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window,
                           const std::string& origin, KernhalleProzess& state) {
    auto* c = new Channel;  // lives as long as the program
    c->origin = origin;
    // 32 random bytes become 64 hex digits, new in each run. Hex has no quotes or backslashes, so
    // the text fits into the script's quoted literal as it is.
    c->secret = hex_lower(random_bytes(32));
    c->view = view;
    c->window = window;
    c->state = &state;
    if (auto answers = env_var(kTestDialogAnswersVariable)) {
        c->test_dialogs = true;
        // One answer per line, in the order the dialogs will be opened. If the file cannot be read
        // the queue stays empty, and each dialog then counts as cancelled.
        std::ifstream f(*answers);
        for (std::string line; std::getline(f, line);) c->test_answers.push_back(line);
    }
    g_channel = c;
    notify_init(kProductName);

    std::string shim = kShellShim;
    // The 8 is the length of either placeholder, so renaming one means changing its number.
    // Without its placeholder find gives npos and replace throws.
    shim.replace(shim.find("@SECRET@"), 8, c->secret);
    shim.replace(shim.find("@SETTLE@"), 8, kSettleAnswer);
    // Only the top frame gets the script, and it runs before the page's own scripts, so the page
    // finds the shell object ready and the script binds postMessage and JSON.stringify before page
    // code can replace them.
    WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kShellHandlerName, nullptr);
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kShellHandlerName).c_str(),
                     G_CALLBACK(on_message), nullptr);
}

}  // namespace veltrano::desktop
