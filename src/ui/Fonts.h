#pragma once

#include <QFont>

// "宋体" at the given size. The family is SimSun, which the installed CJK fonts stand in for.
QFont SongTiFont(double pointSize, bool bold = false);
