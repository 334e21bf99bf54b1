/* The benchmark's reference: the least a GTK 3 + WebKitGTK program needs to show a page, one
 * undecorated window of the given size and place with one web view of the default context.
 *
 *     bench_bare_web_window URL X Y WIDTH HEIGHT
 *
 * It runs until it is ended. Without its arguments it only prints its usage (the benchmark
 * runner calls every program it finds with a flag). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc != 6 || argv[1][0] == '-') {
        fprintf(stderr, "usage: %s URL X Y WIDTH HEIGHT\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[4]), atoi(argv[5]));
    gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
