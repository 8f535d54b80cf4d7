#include "file_drop.hpp"

#include <cstring>
#include <utility>

namespace veltrano::desktop {

namespace fs = std::filesystem;

namespace {

struct Drops {
    GdkDragContext* drag = nullptr;  // the drag whose files are noted (referenced)
    std::vector<fs::path> offered;   // its local files
    GdkDragContext* awaited = nullptr;  // a drop whose list is still to come (referenced)
    std::vector<fs::path> dropped;      // the last drop's files, until taken
};

Drops g_drops;

void set_context(GdkDragContext*& slot, GdkDragContext* context) {
    if (context != nullptr) g_object_ref(context);
    if (slot != nullptr) g_object_unref(slot);
    slot = context;
}

bool from_another_program(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

// The local files of a link list; other links are left out.
std::vector<fs::path> local_files(GtkSelectionData* data) {
    std::vector<fs::path> files;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return files;
    for (gchar** uri = uris; *uri != nullptr; ++uri) {
        gchar* host = nullptr;
        gchar* name = g_filename_from_uri(*uri, &host, nullptr);
        if (name != nullptr && (host == nullptr || std::strcmp(host, "localhost") == 0)) files.emplace_back(name);
        g_free(name);
        g_free(host);
    }
    g_strfreev(uris);
    return files;
}

void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer) {
    if (!from_another_program(context)) return;
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
    const bool links = std::strcmp(target, "text/uri-list") == 0;
    g_free(target);
    if (!links) return;
    if (context == g_drops.awaited) {
        g_drops.dropped = local_files(data);
        set_context(g_drops.awaited, nullptr);
        return;
    }
    set_context(g_drops.drag, context);
    g_drops.offered = local_files(data);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer) {
    g_drops.dropped.clear();
    set_context(g_drops.awaited, nullptr);
    if (from_another_program(context)) {
        if (context == g_drops.drag) {
            g_drops.dropped = std::exchange(g_drops.offered, {});
        } else {
            set_context(g_drops.awaited, context);
        }
    }
    set_context(g_drops.drag, nullptr);
    g_drops.offered.clear();
    return FALSE;  // the engine goes on to hand the drop to the page
}

// A page left (another page, a reload) never takes what was dropped onto
// the one before.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_STARTED) return;
    g_drops.dropped.clear();
    set_context(g_drops.awaited, nullptr);
}

}  // namespace

void watch_file_drops(WebKitWebView* view) {
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

std::vector<fs::path> take_dropped_files() { return std::exchange(g_drops.dropped, {}); }

}  // namespace veltrano::desktop
