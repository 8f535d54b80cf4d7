// A notification service for tests: owns org.freedesktop.Notifications on
// the session bus and appends "summary|body" of every notification to the
// file named by its first argument. Prints "ready" once it owns the name.
// It says it reads markup in the body ("body-markup"), as the desktops'
// own services do, unless its second argument is "plain".
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks each call against this description before on_call runs, so the child indexes used
// there can rely on these argument types.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

std::string g_record_file;
bool g_markup = true;
// Ids start at 1 because zero is not a valid notification id in the protocol.
guint32 g_next = 1;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
    const std::string m = method;
    if (m == "GetCapabilities") {
        // The list ends at the first null: "plain" leaves just "body", otherwise "body-markup"
        // follows it.
        const gchar* caps[] = {"body", g_markup ? "body-markup" : nullptr, nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
    } else if (m == "Notify") {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // The arguments count from zero, so 3 and 4 are the fourth and fifth. "&s" borrows the
        // text from params, so neither pointer is freed here.
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        // Opened and closed for each notification, so the line is in the file before the caller
        // gets its reply.
        if (std::FILE* f = std::fopen(g_record_file.c_str(), "a")) {
            std::fprintf(f, "%s|%s\n", summary, body);
            std::fclose(f);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next++));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

// Runs once the bus connection exists but before the name is requested, so the object is already
// there when the first caller finds the name.
void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(info);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    // Stdout into a pipe is buffered in blocks; unflushed, "ready" would stay unseen while the
    // main loop runs.
    std::fflush(stdout);
}

// Also called when the bus can't be reached or another process holds the name, so the program then
// ends instead of idling.
void on_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    // Both globals are set before the name is requested, and the callbacks run from the main loop
    // on this same thread, so they need no lock.
    g_record_file = argv[1];
    g_markup = argc == 2 || std::string(argv[2]) != "plain";
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name,
                   on_lost, loop, nullptr);
    g_main_loop_run(loop);
    return 0;
}
