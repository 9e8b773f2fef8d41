#ifndef KORVANE_ENGINESTOREBASE_H
#define KORVANE_ENGINESTOREBASE_H

namespace Korvane {

/*!
    \class Korvane::EngineStoreBase
    \internal
    \brief The names that the engine's store shares with its parts: its tables and the kinds of
    change it takes.

    A class of its own so that the parts of the store (the change sets, the database, the
    schema) can name them without seeing EngineStore, which holds those parts. Services name
    them through EngineStore, which inherits them.
*/
class EngineStoreBase
{
public:
    /*! The tables of the store. */
    enum Table {
        HeldMessages,  //!< messages and notices in the engine's care, keyed by serial number
        Settings,      //!< notification settings, keyed by application id
        Channels,      //!< channels with their configuration, affiliations and subscriptions
        RemoteMessages, //!< messages for other accounts not yet taken by the server, keyed by id
        ServerChannels, //!< what the engine keeps of channels on an XMPP server, keyed by service and path
        ReceiptRouteLog, //!< where receipts go, as batches of changes keyed by batch number
        SeenMessageIds   //!< ids of what arrived from other accounts and was accepted (SeenMessages)
    };
    /*! The number of tables. */
    static constexpr int TableCount = SeenMessageIds + 1;

    /*! Whether a put may replace a committed record. */
    enum Novelty {
        MayExist, //!< the key may be in the file
        New       //!< the key was never committed: a removal before the commit cancels the put
    };

    /*! When a put must be committed. */
    enum Durability {
        BeforeOutput, //!< before any output leaves: what is written out may acknowledge it
        Deferrable,   //!< the engine holds back what acknowledges it until EngineStore::isPendingHeld() says no
        Patient       //!< nothing waits for it, or its message is likely to be removed soon: a held message waits for the next commit but one
    };

    /*! What EngineStore::commit() writes. */
    enum Scope {
        Due,       //!< every change but the Patient puts made since the last commit
        Everything //!< every change, as before the engine stops
    };

protected:
    EngineStoreBase() = default;
    ~EngineStoreBase() = default;
};

} // namespace Korvane

#endif // KORVANE_ENGINESTOREBASE_H
