#pragma once
// Files dropped onto the window from another program.
//
// The engine shows the page such a drop as a list of links without its
// files, so the program notes the local files of each drop itself, and the
// page takes them once through the facility `dropped_files`
// (shell_channel.hpp). Only a drag from another program counts: a drag that
// starts in the page could name any file, and is never taken. A drop the
// page did not take is forgotten when the next one comes or the page is
// left; nothing of the files is read here.
//
// Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <vector>

namespace veltrano::desktop {

// Watches the drops onto `view`; its signal handlers run before the engine's.
void watch_file_drops(WebKitWebView* view);

// The local files of the last drop from another program, and forgets them:
// empty when it carried none or they were taken already.
std::vector<std::filesystem::path> take_dropped_files();

}  // namespace veltrano::desktop
