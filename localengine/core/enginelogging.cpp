/*
 * Defines the engine's log category; debug and info start disabled.
 */
#include "enginelogging.h"

namespace Korvane {

Q_LOGGING_CATEGORY(lcEngine, "korvane.engine", QtWarningMsg)

} // namespace Korvane
