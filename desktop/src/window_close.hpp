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
// Main thread only.
#include <chrono>
#include <string>

// GTK's and WebKit's own names, so that the limit can be read without them.
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace veltrano::desktop {

inline constexpr std::chrono::milliseconds kPageAnswerLimit{5000};

// Takes over the window's close requests; `origin` is the one whose pages
// are asked.
void ask_page_before_closing(GtkWindow* window, WebKitWebView* view, const std::string& origin);

// Closes the window as the page's "Verwerfen" asks, once the handler that
// asks has returned.
void close_window_now();

}  // namespace veltrano::desktop
