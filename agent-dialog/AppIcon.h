// Icon 128 of the dialog program, drawn at the sizes of its icon group.
#pragma once

#include <QIcon>

namespace velcaro {

QIcon velcaroIcon();

} // namespace velcaro
