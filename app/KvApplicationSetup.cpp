#include "KvApplicationSetup.h"

// Q_INIT_RESOURCE may not be used inside a namespace. It also keeps the linker from
// dropping the resource's object file, which nothing else in a static library refers to.
static void InitIconResource() {
  static const bool done = [] {
    Q_INIT_RESOURCE(kvmail);
    return true;
  }();
  (void)done;
}

namespace kv {

QIcon OwnAppIcon() {
  InitIconResource();
  return QIcon(QStringLiteral(":/kvmail/kvmail.svg"));
}

QIcon AppIcon() {
  return QIcon::fromTheme(QStringLiteral("internet-mail"), OwnAppIcon());
}

}  // namespace kv
