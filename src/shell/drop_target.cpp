// Files dragged onto the window from another application. WebKitGTK gives page
// scripts the drop but not the files' paths, so the shell watches the view's
// drag-destination signals beside WebKit (never instead of it: the page's own
// drags go on working) and reports them as "window-drag-drop" events
// {"type": "enter" | "over" | "leave" | "drop"}, the drop with "paths".
#include <filesystem>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "lib/app_state.hpp"
#include "lib/page_files.hpp"
#include "logging/log.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/local_file.hpp"

namespace lumora::shell {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";
constexpr const char* kUriList = "text/uri-list";

struct DropWatch {
  Shell* shell = nullptr;
  bool inside = false;         // a drag of files is over the view
  bool have_paths = false;     // its text/uri-list has arrived
  std::vector<fs::path> paths; // of that list
  bool drop_waiting = false;   // dropped before its list arrived
  guint leave_source = 0;      // a leave not yet reported (GTK leaves before each drop)
  gint x = -1, y = -1;         // the pointer over the view, for the page to find its row
};

void emit(DropWatch& watch, const char* type, const std::vector<fs::path>* paths = nullptr) {
  if (!watch.shell->state) return;
  json payload = {{"type", type}};
  if (watch.x >= 0 && watch.y >= 0) payload["point"] = {{"x", watch.x}, {"y", watch.y}};
  if (paths != nullptr) {
    json list = json::array();
    for (const auto& p : *paths)
      list.push_back(path_text(p));
    payload["paths"] = std::move(list);
  }
  watch.shell->state->emit("window-drag-drop", payload);
}

void reset(DropWatch& watch) {
  watch.inside = false;
  watch.have_paths = false;
  watch.paths.clear();
  watch.drop_waiting = false;
}

void cancel_leave(DropWatch& watch) {
  if (watch.leave_source != 0) g_source_remove(watch.leave_source);
  watch.leave_source = 0;
}

bool is_uri_list(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  const bool yes = g_strcmp0(name, kUriList) == 0;
  g_free(name);
  return yes;
}

// Only files from outside: a drag that starts in this process is the page's own.
bool files_from_outside(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (is_uri_list(GDK_POINTER_TO_ATOM(t->data))) return true;
  return false;
}

void deliver_drop(DropWatch& watch) {
  const std::vector<fs::path> paths = std::move(watch.paths);
  log::debug(kShellTarget, "Files dropped on the window — {} path(s)", paths.size());
  record_chosen_paths(paths, ChosenAs::Dropped);
  reset(watch);
  emit(watch, "drop", &paths);
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!files_from_outside(context)) return FALSE;
  cancel_leave(watch);
  watch.x = x;
  watch.y = y;
  if (watch.inside) {
    emit(watch, "over");
  } else {
    reset(watch);
    watch.inside = true;
    emit(watch, "enter");
  }
  return FALSE; // WebKit answers the drag itself
}

gboolean fire_leave(gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  watch.leave_source = 0;
  if (watch.drop_waiting) return G_SOURCE_REMOVE; // the drop is reported once its list arrives
  reset(watch);
  emit(watch, "leave");
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!watch.inside || watch.leave_source != 0) return;
  watch.leave_source = g_idle_add(fire_leave, &watch);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!watch.inside || !files_from_outside(context)) return FALSE;
  cancel_leave(watch);
  watch.x = x;
  watch.y = y;
  if (watch.have_paths)
    deliver_drop(watch);
  else
    watch.drop_waiting = true;
  return FALSE;
}

// WebKit asks for the drag's data itself; its text/uri-list is read here as it passes.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                      guint, guint, gpointer data) {
  auto& watch = *static_cast<DropWatch*>(data);
  if (!watch.inside || !files_from_outside(context) ||
      !is_uri_list(gtk_selection_data_get_target(selection)))
    return;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
  watch.paths = bytes != nullptr && length > 0
                    ? uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes),
                                                      static_cast<std::size_t>(length)))
                    : std::vector<fs::path>{};
  watch.have_paths = true;
  if (watch.drop_waiting) deliver_drop(watch);
}

void free_watch(gpointer data) {
  auto* watch = static_cast<DropWatch*>(data);
  cancel_leave(*watch);
  delete watch;
}

} // namespace

void drop_files_for_automation(Shell& shell, std::vector<fs::path> paths, int x, int y) {
  auto* watch =
      static_cast<DropWatch*>(g_object_get_data(G_OBJECT(shell.view), "lumora-drop-watch"));
  if (watch == nullptr) return;
  cancel_leave(*watch);
  reset(*watch);
  watch->x = x;
  watch->y = y;
  watch->inside = true;
  emit(*watch, "enter");
  watch->paths = std::move(paths);
  watch->have_paths = true;
  deliver_drop(*watch);
}

void forward_file_drops(Shell& shell) {
  auto* watch = new DropWatch{};
  watch->shell = &shell;
  GObject* view = G_OBJECT(shell.view);
  g_object_set_data_full(view, "lumora-drop-watch", watch, free_watch);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), watch);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), watch);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), watch);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), watch);
}

} // namespace lumora::shell
