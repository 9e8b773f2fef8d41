#include "xmpplogging.h"

namespace Korvane {

Q_LOGGING_CATEGORY(lcXmpp, "korvane.engine.xmpp")

} // namespace Korvane
