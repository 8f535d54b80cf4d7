#pragma once
// The page's one channel to the program, for every call it makes: the
// version, file dialogs and the writes they allow, the files of a drop from
// another program, the import of a certificate the user chose, links for the
// default program, desktop notifications, the updater, the restart and the
// close the page agreed to (window_close.hpp). desktop/BRIDGE.md lists them.
//
// The page sees a frozen `window.hegewarteShell` with one method,
// `call(name, args)`, returning a promise that resolves with the result or
// rejects with a German text, also for a name or an argument the program
// does not know. It exists in the top frame only, and the
// program answers a message only while the view shows a page of the app's
// own origin and only when it carries the secret the injected script holds,
// which no other frame can read. Everything here runs on the main thread;
// blocking work runs on its own thread and answers through the main loop,
// however late (page_message.hpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace veltrano::desktop {

struct KernhalleProzess;

inline constexpr const char* kTestDialogAnswersVariable = "VELTRANO_TEST_DIALOG_ANSWERS";

// `origin` is the one origin whose pages may call; `state` holds the server
// child that a restart ends.
void install_shell_channel(WebKitUserContentManager* content, WebKitWebView* view, GtkWindow* window,
                           const std::string& origin, KernhalleProzess& state);

// Whether `uri` lies at `origin` ("scheme://host[:port]").
bool at_origin(const std::string& uri, const std::string& origin);

}  // namespace veltrano::desktop
