// The page's side door into the core: messages {id, cmd, args} from the
// script-message handler "lumora", answered through window.__lumora_reply,
// and core events delivered through window.__lumora_emit, always on the main
// thread.
#include <cmath>
#include <optional>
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

// A property of the message object; null when absent. The caller unrefs it.
JSCValue* property(JSCValue* object, const char* name) {
  if (!jsc_value_object_has_property(object, name)) return nullptr;
  return jsc_value_object_get_property(object, name);
}

struct ValueRef {
  JSCValue* value;
  ~ValueRef() {
    if (value != nullptr) g_object_unref(value);
  }
};

// The call's id, read from the JavaScript value itself, so a message whose
// arguments cannot be serialised is still answered.
std::optional<std::int64_t> call_id(JSCValue* message) {
  ValueRef id{property(message, "id")};
  if (id.value == nullptr || !jsc_value_is_number(id.value)) return std::nullopt;
  const double v = jsc_value_to_double(id.value);
  if (!std::isfinite(v) || v != std::floor(v) || std::fabs(v) > 9007199254740991.0)
    return std::nullopt;
  return static_cast<std::int64_t>(v);
}

struct ArgsText {
  bool ok = false;
  std::string text; // the JSON text, or why there is none
};

// The arguments as a JSON text a strict reader takes (lone surrogates become
// U+FFFD), or the reason they cannot be read (a cyclic value, a BigInt).
ArgsText args_text(JSCValue* message) {
  ValueRef args{property(message, "args")};
  if (args.value == nullptr || jsc_value_is_undefined(args.value)) return {true, "{}"};
  JSCContext* context = jsc_value_get_context(args.value);
  gchar* text = jsc_value_to_json(args.value, 0);
  if (text == nullptr) {
    std::string reason = "they cannot be written as JSON";
    if (JSCException* e = jsc_context_get_exception(context)) {
      if (const char* m = jsc_exception_get_message(e)) reason = lossy_utf8(m);
      jsc_context_clear_exception(context);
    }
    return {false, std::move(reason)};
  }
  ArgsText out{true, well_formed_json_text(text)};
  g_free(text);
  return out;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!from_app_page(shell)) {
    log::warn(kShellTarget, "message from a page outside the application refused");
    return;
  }
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  const auto id = message != nullptr && jsc_value_is_object(message)
                      ? call_id(message)
                      : std::optional<std::int64_t>();
  if (!id) {
    log::warn(kShellTarget, "bridge message without an id dropped");
    return;
  }
  Reply reply = reply_for(shell, *id);
  std::string name;
  {
    ValueRef cmd{property(message, "cmd")};
    if (cmd.value == nullptr || !jsc_value_is_string(cmd.value)) {
      reply.error("bridge message without a command name");
      return;
    }
    gchar* text = jsc_value_to_string(cmd.value);
    name = lossy_utf8(text != nullptr ? text : "");
    g_free(text);
  }
  ArgsText args = args_text(message);
  if (!args.ok) {
    const std::string& reason = args.text;
    log::warn(kShellTarget, "the arguments of {} could not be read: {}", name, reason);
    reply.error(fmt::format("the arguments of {} could not be read: {}", name, reason));
    return;
  }
  std::string& text = args.text;
  // Copies and prints of a parsed tree recurse: refuse a deep one before any.
  if (json_nesting_depth(text, kMaxArgsDepth + 1) > kMaxArgsDepth) {
    reply.error(args_too_deep_text(name));
    return;
  }

  if (name.starts_with("plugin:")) {
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      reply.error(fmt::format("the arguments of {} could not be read", name));
      return;
    }
    handle_plugin(shell, name, parsed, std::move(reply));
    return;
  }
  // Parsed on the command's own thread, where the dispatcher's readers check it.
  shell.dispatcher->handle(
      Call{std::move(name), ArgsBody::json_text(std::move(text)), std::move(reply)});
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
