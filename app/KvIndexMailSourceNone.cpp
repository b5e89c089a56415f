#include "KvIndexMailSource.h"

#include <QCoreApplication>

namespace kv {

std::unique_ptr<TKvMailSource> OpenMailSource(const std::string&, std::string& error) {
  error = QCoreApplication::translate("TMailboxWindow", "此版本没有邮箱索引").toStdString();
  return nullptr;
}

}  // namespace kv
