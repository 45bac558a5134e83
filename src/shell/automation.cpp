// The test mode (--automation): WebKitWebDriver drives the application's own
// window. Each session it starts gets the main view, which was created as
// controlled by automation.
#include "logging/log.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"

namespace lumora::shell {
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  shell.present();
  return shell.view;
}

// WebDriver ends its session by closing the browsing context: the test run is over.
void on_view_close(WebKitWebView*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  g_application_quit(G_APPLICATION(shell.app));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "lumora-local");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
  Shell& shell = *static_cast<Shell*>(data);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), data);
  log::info(kShellTarget, "automation session started");
}

} // namespace

void enable_automation(Shell& shell) {
  webkit_web_context_set_automation_allowed(shell.context, TRUE);
  g_signal_connect(shell.context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

} // namespace lumora::shell
