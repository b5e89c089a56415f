#include "KvNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace kv {

QString NotificationText(const QString& text) {
  // The desktop notification protocol lets a server take <b>, <i>, <a> and & entities in the body.
  QString plain = text;
  plain.replace(u'&', QStringLiteral("&amp;"));
  plain.replace(u'<', QStringLiteral("&lt;"));
  plain.replace(u'>', QStringLiteral("&gt;"));
  return plain;
}

bool NotifyNewMail(const QString& mailbox, int count, const QString& newestSubject) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.Notifications"),
      QStringLiteral("/org/freedesktop/Notifications"),
      QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
  const QString summary =
      QCoreApplication::translate("TMailboxWindow", "%1：%2 封新邮件").arg(mailbox).arg(count);
  QVariantMap hints;
  hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("kvmail-mailbox"));
  call << QCoreApplication::applicationName() << quint32(0) << QStringLiteral("kvmail") << summary
       << NotificationText(newestSubject) << QStringList() << hints << qint32(-1);
  return bus.send(call);
}

}  // namespace kv
