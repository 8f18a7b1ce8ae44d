// Names from outside (archives, catalogs, listings, the disk) as they are shown and logged.
#pragma once
#include <QString>

// The text as one line that shows what it holds: control characters (C0, DEL, C1), line and
// paragraph separators and bidirectional format characters become "<U+XXXX>", so that they can
// neither break a line nor reorder what is drawn.
QString VisibleText(const QString& text);
// Whether VisibleText would change the text.
bool HasHiddenChars(const QString& text);
