// The page's side door into the core: messages {id, cmd, args} from the
// script-message handler "lumora", answered through window.__lumora_reply,
// and core events delivered through window.__lumora_emit, always on the main
// thread.
#include <string>

#include <fmt/format.h>

#include "core/text.hpp"
#include "logging/log.hpp"
#include "shell/config.hpp"
#include "shell/gtk_shell.hpp"

namespace lumora::shell {
namespace {

constexpr std::string_view kShellTarget = "lumora_local_lib::shell";
constexpr const char* kHandlerName = "lumora";

// A JS expression for a JSON text: parsed by JSON.parse, so keys such as
// "__proto__" stay plain data.
std::string js_value(const std::string& json_text) {
  return fmt::format("JSON.parse({})", json(json_text).dump());
}

void deliver_answer(Shell& shell, std::int64_t id, Answer answer) {
  const std::string payload = answer.ok ? (answer.text.empty() ? "null" : answer.text)
                                        : json(lossy_utf8(answer.text)).dump();
  shell.run_script(fmt::format(
      "typeof window.__lumora_reply === 'function' && window.__lumora_reply({}, {}, {})", id,
      answer.ok ? "true" : "false", js_value(payload)));
}

Reply reply_for(Shell& shell, std::int64_t id) {
  // Answers come from worker threads too; the page is reached on the main thread only.
  return Reply([&shell, id](Answer answer) {
    post_to_main([&shell, id, answer = std::move(answer)]() mutable {
      deliver_answer(shell, id, std::move(answer));
    });
  });
}

bool from_app_page(Shell& shell) {
  const char* uri = webkit_web_view_get_uri(shell.view);
  if (uri == nullptr) return false;
  const std::string prefix = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/";
  return std::string_view(uri).starts_with(prefix);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!from_app_page(shell)) {
    log::warn(kShellTarget, "message from a page outside the application refused");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_json(value, 0);
  if (text == nullptr) {
    log::warn(kShellTarget, "bridge message that is not JSON dropped");
    return;
  }
  // The parse itself is iterative; the copies and prints after it recurse.
  const bool too_deep = json_nesting_depth(text, kMaxArgsDepth + 1) > kMaxArgsDepth + 1;
  json message = json::parse(text, nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer()) {
    log::warn(kShellTarget, "bridge message without an id dropped");
    return;
  }
  const std::int64_t id = message["id"].get<std::int64_t>();
  Reply reply = reply_for(shell, id);
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    reply.error("bridge message without a command name");
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  if (too_deep) {
    reply.error(args_too_deep_text(name));
    return;
  }
  json args = message.contains("args") ? std::move(message["args"]) : json::object();

  if (name.starts_with("plugin:")) {
    handle_plugin(shell, name, args, std::move(reply));
    return;
  }
  shell.dispatcher->handle(Call{std::move(name), ArgsBody::from_json(args), std::move(reply)});
}

} // namespace

void install_bridge(Shell& shell) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(shell.view);
  g_signal_connect(content, "script-message-received::lumora", G_CALLBACK(on_script_message),
                   &shell);
  if (!webkit_user_content_manager_register_script_message_handler(content, kHandlerName))
    log::error(kShellTarget, "could not register the bridge's message handler");
}

void GtkEventSink::attach(WebKitWebView* view) { view_ = view; }

void GtkEventSink::emit(std::string_view name, const json& payload) {
  std::string script;
  try {
    script =
        fmt::format("typeof window.__lumora_emit === 'function' && window.__lumora_emit({}, {})",
                    json(lossy_utf8(name)).dump(), js_value(payload.dump()));
  } catch (const std::exception& e) {
    log::warn(kShellTarget, "event {} dropped: {}", name, e.what());
    return;
  }
  post_to_main([this, script = std::move(script)] {
    if (view_ != nullptr)
      webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

} // namespace lumora::shell
