#ifndef KORVANE_SESSIONLOGGING_H
#define KORVANE_SESSIONLOGGING_H

#include <QLoggingCategory>

namespace Korvane {

// The library's log, "korvane.session": its debug lines, so that QT_LOGGING_RULES can
// silence them, and warnings about what an application cannot see otherwise.
Q_DECLARE_LOGGING_CATEGORY(lcSession)

} // namespace Korvane

#endif // KORVANE_SESSIONLOGGING_H
