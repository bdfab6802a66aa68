// Another program on the X display that files are dragged from, for the shell's contract: a small
// window whose drag offers, as `text/uri-list`, what it read on its standard input (up to its
// end). It is placed as its arguments ask, X Y, and tells what happens, one line each:
//
//   ready SELF           its window is mapped: SELF is that X window, where a drag starts and
//                        which a drag is over while over it
//   status A DEST        the action the window under the pointer takes changed: that action
//                        (0: none) and the window the drag is over (0 or the root window: one
//                        that takes no drops)
//   failed R             the drag came to nothing (GtkDragResult)
//   ended                the drag is over; the program ends
//
// A drag offers copying or moving. Its own window takes the drag too, for moving only: so the
// action changes, and a status line comes, as the drag goes from it straight to a window that
// takes no drop, or to one that copies.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string offered;

unsigned long xid_of(GdkWindow* window) {
    return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set(data, gdk_atom_intern_static_string("text/uri-list"), 8,
                           reinterpret_cast<const guchar*>(offered.data()),
                           static_cast<gint>(offered.size()));
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    std::printf("failed %d\n", static_cast<int>(result));
    std::fflush(stdout);
    return TRUE;  // no animation of the icon flying back
}

void on_end(GtkWidget*, GdkDragContext*, gpointer) {
    std::printf("ended\n");
    std::fflush(stdout);
    gtk_main_quit();
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
    std::printf("ready %lu\n", xid_of(gdk_window_get_toplevel(gtk_widget_get_window(widget))));
    std::fflush(stdout);
    return FALSE;
}

// The action the window under the pointer takes changed.
void on_action_changed(GdkDragContext* drag, GdkDragAction action, gpointer) {
    std::printf("status %d %lu\n", static_cast<int>(action), xid_of(gdk_drag_context_get_dest_window(drag)));
    std::fflush(stdout);
}

void on_begin(GtkWidget*, GdkDragContext* drag, gpointer) {
    g_signal_connect(drag, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "drag_source: X Y, on a display\n");
        return 2;
    }
    offered.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);

    const GtkTargetEntry files{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, static_cast<GdkModifierType>(GDK_BUTTON1_MASK), &files, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
    gtk_drag_dest_set(area, GTK_DEST_DEFAULT_MOTION, &files, 1, GDK_ACTION_MOVE);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), nullptr);
    g_signal_connect(area, "drag-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_end), nullptr);
    g_signal_connect(area, "map-event", G_CALLBACK(on_mapped), nullptr);
    gtk_widget_add_events(area, GDK_STRUCTURE_MASK);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
