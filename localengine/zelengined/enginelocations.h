#ifndef KORVANE_ENGINELOCATIONS_H
#define KORVANE_ENGINELOCATIONS_H

#include <QString>

namespace Korvane {

/*!
    \class Korvane::EngineLocations
    \internal
    \brief Where zelengined keeps its files when the command line does not say: the registry
    under $XDG_CONFIG_HOME/korvane/, the state under $XDG_STATE_HOME/korvane/.

    Both fall back to the XDG defaults (~/.config, ~/.local/state) when the variable is unset
    or not an absolute path.
*/
class EngineLocations
{
public:
    /*! Returns $XDG_CONFIG_HOME/korvane/registry.json. */
    static QString defaultRegistryFile();
    /*! Returns $XDG_STATE_HOME/korvane. */
    static QString defaultStateDirectory();
    /*!
        Creates \a path and its missing parents; \a path itself is made owner-only (0700).
        Returns false and sets \a error when that fails.
    */
    static bool makePrivateDirectory(const QString &path, QString *error);
};

} // namespace Korvane

#endif // KORVANE_ENGINELOCATIONS_H
