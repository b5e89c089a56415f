// New mail on the desktop: one notification through org.freedesktop.Notifications on the
// session bus, with the count and the newest subject as plain text.
#pragma once

#include <QString>

namespace kv {

// The body a notification server shows; servers that read markup in it get none.
QString NotificationText(const QString& text);

// Sends the notification without waiting for the server; false when there is no session bus.
bool NotifyNewMail(const QString& mailbox, int count, const QString& newestSubject);

}  // namespace kv
