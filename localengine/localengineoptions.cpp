/*
 * Builds, copies, moves and destroys the engine's options out of line, below
 * LocalEngineOptionsPrivate, so that the special members are compiled where that class is complete
 * and a field can be added to it here.
 */
#include <korvane/localengineoptions.h>

namespace Korvane {

// The options added after the first release; empty so far.
class LocalEngineOptionsPrivate : public QSharedData
{
};

LocalEngineOptions::LocalEngineOptions()
    : d(new LocalEngineOptionsPrivate)
{
}

LocalEngineOptions::LocalEngineOptions(const LocalEngineOptions &other) = default;
LocalEngineOptions::LocalEngineOptions(LocalEngineOptions &&other) noexcept = default;
LocalEngineOptions::~LocalEngineOptions() = default;
LocalEngineOptions &LocalEngineOptions::operator=(const LocalEngineOptions &other) = default;
LocalEngineOptions &LocalEngineOptions::operator=(LocalEngineOptions &&other) noexcept = default;

} // namespace Korvane
