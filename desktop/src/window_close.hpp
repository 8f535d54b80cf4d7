#pragma once
// Closing the window (its close button, a window manager's WM_DELETE_WINDOW)
// asks the page first, since only the page knows whether typed work would
// be lost: an open dialog with changes, a message draft, a cart, a form kept
// while its screen is not shown.
//
// The program dispatches a cancelable event "hegewarte-close" on the page's
// window. A page that holds no typed work leaves it alone and the window
// closes at once. A page that holds some cancels it and asks the person; on
// "Verwerfen" it calls the facility `close_window` (shell_channel.hpp), on
// "Weiter bearbeiten" nothing happens and everything stays as it was.
//
// A page that cannot answer never keeps the window open: a page of another
// origin, one whose engine process has ended, and one that has not answered
// within `kPageAnswerLimit` (a page busy in a loop, a hung engine) are
// closed at once; the engine process of a page that did not answer is ended
// with the window. The limit is generous for a page that is only slow to get
// to the request on a busy machine; what a hung page holds cannot be saved
// by waiting longer.
//
// Once the page agreed (or could not answer), a server that works for the
// office (a backup, a restore: what it says of its work, setup.hpp) keeps
// the window a while longer: the program asks over the window "Eine
// Datensicherung läuft noch." with "Warten", the default, and "Trotzdem
// schließen". Waiting, the window closes by itself once the work is done:
// at once while the question still stands (it is modal, so nothing was
// typed meanwhile), or after "Warten" as a close request of its own, which
// asks the page again. "Trotzdem schließen" closes the window at once; the
// program then stops its server, which finishes the work first
// (`stop_child`). No question is asked while no such work runs.
//
// Main thread only.
#include <chrono>
#include <memory>
#include <string>

// GTK's and WebKit's own names, so that the limit can be read without them.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace veltrano::desktop {

class ServerWork;

inline constexpr std::chrono::milliseconds kPageAnswerLimit{5000};

// Takes over the window's close requests; `origin` is the one whose pages
// are asked, `work` what the server says of its work. With `report` (the
// test hooks) the question over the window is reported on standard output
// once shown: "test-report: close-question <its text> | Warten at <x> <y> |
// Trotzdem schließen at <x> <y>", the middle of each button in the
// question's window, whose title is "<work> läuft".
void ask_page_before_closing(GtkWindow* window, WebKitWebView* view, const std::string& origin,
                             std::shared_ptr<const ServerWork> work, bool report);

// Closes the window as the page's "Verwerfen" asks, once the handler that
// asks has returned.
void close_window_now();

}  // namespace veltrano::desktop
