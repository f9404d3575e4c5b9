#pragma once
#include <QIcon>
#include <QString>

namespace velto::transfers {

// The theme icon that stands for one of the transfer views' symbols.
QIcon symbol(const QString& name);

}  // namespace velto::transfers
