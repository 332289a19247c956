/* Plays a file into a GTK 4 window on Wayland: space pauses and resumes. */
#include <gdk/wayland/gdkwayland.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <windowplay.h>

static CPlayer* player;
static GtkWidget* area;

static void fit(void) {
  resize_video(player, gtk_widget_get_width(area), gtk_widget_get_height(area));
}

static void on_resize(GtkDrawingArea* drawing_area, int width, int height, gpointer data) {
  fit();
}

/* A size given while the file is still opening does nothing: once more
 * when it plays. And a redraw of the window's own: a compositor may show
 * a sub-surface only from its next repaint on (Weston does). */
static gboolean when_playing(gpointer data) {
  if (getstate(player) == WINDOWPLAY_STATE_OPENING) return G_SOURCE_CONTINUE;
  fit();
  gtk_widget_queue_draw(area);
  return G_SOURCE_REMOVE;
}

static gboolean on_key(GtkEventControllerKey* keys, guint keyval, guint keycode,
                       GdkModifierType state, gpointer data) {
  if (keyval != GDK_KEY_space) return FALSE;
  if (getstate(player) == WINDOWPLAY_STATE_PLAYING)
    playbackPause(player);
  else
    playbackPlay(player);
  return TRUE;
}

static void on_activate(GtkApplication* app, gpointer file) {
  GtkWidget* window = gtk_application_window_new(app);
  /* The picture sits at the origin of the window's surface: no title bar
   * or shadow of GTK's there. */
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  area = gtk_drawing_area_new(); /* draws nothing: the picture is the library's */
  gtk_window_set_child(GTK_WINDOW(window), area);
  g_signal_connect(area, "resize", G_CALLBACK(on_resize), NULL);
  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key), NULL);
  gtk_widget_add_controller(window, keys);
  gtk_widget_realize(window);

  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!GDK_IS_WAYLAND_DISPLAY(display)) {
    fprintf(stderr, "not on Wayland\n");
    g_application_quit(G_APPLICATION(app));
    return;
  }
  windowplay_result r = letsplayfileWayland(file, gdk_wayland_display_get_wl_display(display),
                                            gdk_wayland_surface_get_wl_surface(surface), &player);
  if (WINDOWPLAY_FAILED(r)) {
    fprintf(stderr, "letsplayfileWayland: 0x%08X\n", (unsigned)r);
    g_application_quit(G_APPLICATION(app));
    return;
  }
  g_timeout_add(50, when_playing, NULL);
  gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  GtkApplication* app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), argv[1]);
  int status = g_application_run(G_APPLICATION(app), 1, argv); /* the file is ours, not GTK's */
  if (player) playbackClose(player);
  g_object_unref(app);
  return status == 0 && player ? 0 : 1;
}
