/*
 * Defines the link's log category, silent below warnings unless configured otherwise.
 */
#include "xmpplogging.h"

namespace Korvane {

Q_LOGGING_CATEGORY(lcXmpp, "korvane.engine.xmpp", QtWarningMsg)

} // namespace Korvane
