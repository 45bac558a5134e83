// Photos dragged out of the window to a file manager. The page puts their
// file URIs on the DOM drag as text/uri-list; WebKit hands that list to GTK
// run together into one line, which a drop target reads as one broken URI,
// so the list is written out again, one URI a line, as GTK asks for it.
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/local_file.hpp"

namespace lumora::shell {
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

// After WebKit's own handler, which has filled the selection by then.
void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                      gpointer) {
  gchar* target = gdk_atom_name(gtk_selection_data_get_target(selection));
  const bool uri_list = g_strcmp0(target, "text/uri-list") == 0;
  g_free(target);
  if (!uri_list) return;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
  if (bytes == nullptr || length <= 0) return;
  const std::vector<std::string> uris = page_drag_file_uris(
      std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  if (uris.empty()) return;
  std::vector<gchar*> list;
  for (const std::string& uri : uris)
    list.push_back(const_cast<gchar*>(uri.c_str()));
  list.push_back(nullptr);
  if (!gtk_selection_data_set_uris(selection, list.data()))
    log::warn(kShellTarget, "Could not hand {} dragged file(s) to the drop target", uris.size());
}

} // namespace

void mend_file_drags(Shell& shell) {
  g_signal_connect_after(shell.view, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
}

} // namespace lumora::shell
