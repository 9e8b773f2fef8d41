#ifndef KORVANE_SESSIONLOGGING_H
#define KORVANE_SESSIONLOGGING_H

#include <QLoggingCategory>

namespace Korvane {

// The library's log, "korvane.session": warnings about what an application cannot see
// otherwise; its debug lines only when QT_LOGGING_RULES asks for them ("korvane.*=true").
Q_DECLARE_LOGGING_CATEGORY(lcSession)

} // namespace Korvane

#endif // KORVANE_SESSIONLOGGING_H
