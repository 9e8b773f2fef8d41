#ifndef KORVANE_ENGINELOGGING_H
#define KORVANE_ENGINELOGGING_H

#include <QLoggingCategory>

namespace Korvane {

// The engine's log: registrations, refusals, disconnections, limits and registry problems.
// Info lines are off unless turned on (QT_LOGGING_RULES, or zelengined --verbose); warnings show.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

} // namespace Korvane

#endif // KORVANE_ENGINELOGGING_H
