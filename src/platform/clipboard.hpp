#pragma once
// The desktop clipboard. While the application has a window the text goes
// through it (the window shell installs the writer); without one, through
// wl-copy under Wayland or xclip under X11.
#include <functional>
#include <string>

namespace lumora::platform {

// Puts text on the clipboard from any thread; throws std::runtime_error with
// the reason when it could not.
using WindowClipboard = std::function<void(const std::string& text)>;

// An empty writer uninstalls.
void install_window_clipboard(WindowClipboard writer);

// Throws CommandError with the text for the user: "clipboard task: {}" when
// the window failed, otherwise "starting {tool}: {}", "writing to {tool}: {}",
// "waiting for {tool}: {}" or "{tool} exited with {status}".
void write_clipboard_text(const std::string& text);

} // namespace lumora::platform
