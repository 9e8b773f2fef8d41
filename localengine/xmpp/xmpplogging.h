#ifndef KORVANE_XMPPLOGGING_H
#define KORVANE_XMPPLOGGING_H

#include <QLoggingCategory>

namespace Korvane {

// The XMPP link's log: the backend is linked without the engine's core, so it has a category
// of its own beside the core's lcEngine.
Q_DECLARE_LOGGING_CATEGORY(lcXmpp)

} // namespace Korvane

#endif // KORVANE_XMPPLOGGING_H
