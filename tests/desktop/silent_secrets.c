// silent_secrets -- a Secret Service that never answers, as a keyring waiting on an unlock prompt that
// nobody answers: owns org.freedesktop.secrets on the session bus and drops every method call made to it.
// Prints "ready" once the name is its own and "call MEMBER" for each call it drops; runs until killed.
#include <gio/gio.h>
#include <stdio.h>

static GDBusMessage* swallow(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
  (void)bus;
  (void)data;
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  printf("call %s\n", g_dbus_message_get_member(message));
  fflush(stdout);
  g_object_unref(message);
  return NULL;
}

int main(void) {
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "silent_secrets: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_add_filter(bus, swallow, NULL, NULL);
  // 4: DBUS_NAME_FLAG_DO_NOT_QUEUE; the answer 1 is DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, &error);
  if (!reply) {
    fprintf(stderr, "silent_secrets: %s\n", error->message);
    return 1;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != 1) {
    fprintf(stderr, "silent_secrets: org.freedesktop.secrets is owned by another process\n");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
