#pragma once
// Notifications in the desktop's notification centre.
#include <string>

typedef struct _GApplication GApplication;

namespace lumora::platform {

// The application whose bus connection carries notifications (GNotification,
// sent on the main context). Without one, or while it is not registered on a
// bus, they go straight to the desktop's notification service. The shell sets
// it at start-up and clears it (nullptr) when its loop has ended.
void set_notification_application(GApplication* app);

// Shows summary and body in the notification centre. Nothing happens on a click.
// Throws std::runtime_error with the desktop's own text when no notification
// service takes it (only known on the direct route: GNotification reports none).
void send_desktop_notification(const std::string& summary, const std::string& body);

} // namespace lumora::platform
