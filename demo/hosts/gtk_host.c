/* Plays a file into a GTK 3 drawing area: space pauses and resumes. */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdint.h>
#include <stdio.h>
#include <windowplay.h>

static CPlayer* player;

static void on_size(GtkWidget* area, GdkRectangle* size, gpointer data) {
  resize_video(player, size->width, size->height);
}

/* The picture is the library's: GTK draws nothing there. */
static gboolean on_draw(GtkWidget* area, cairo_t* cr, gpointer data) {
  repaint_video(player);
  return TRUE;
}

static gboolean on_key(GtkWidget* window, GdkEventKey* key, gpointer data) {
  if (key->keyval != GDK_KEY_space) return FALSE;
  if (getstate(player) == WINDOWPLAY_STATE_PLAYING)
    playbackPause(player);
  else
    playbackPlay(player);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) return 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, 320, 240);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_realize(area);
  /* An X window of its own for the library to draw into. */
  GdkWindow* video = gtk_widget_get_window(area);
  if (!gdk_window_ensure_native(video)) return 1;
  windowplay_window id = (windowplay_window)(uintptr_t)gdk_x11_window_get_xid(video);
  windowplay_result r = letsplayfile(argv[1], id, &player);
  if (WINDOWPLAY_FAILED(r)) {
    fprintf(stderr, "letsplayfile: 0x%08X\n", (unsigned)r);
    return 1;
  }
  g_signal_connect(area, "size-allocate", G_CALLBACK(on_size), NULL);
  g_signal_connect(area, "draw", G_CALLBACK(on_draw), NULL);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
