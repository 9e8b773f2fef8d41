#include "sessionlogging.h"

namespace Korvane {

Q_LOGGING_CATEGORY(lcSession, "korvane.session", QtWarningMsg)

} // namespace Korvane
