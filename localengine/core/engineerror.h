#ifndef KORVANE_ENGINEERROR_H
#define KORVANE_ENGINEERROR_H

#include "xmppbasemessage.h"

namespace Korvane {

/*!
    \class Korvane::EngineError
    \internal
    \brief The failure a reply reports: an engine error code or an XMPP error, or none.

    docs/engine.md lists when the engine sends which.
*/
class EngineError
{
public:
    /*! The engine error codes, named in EngineProtocol. */
    using Code = EngineProtocol::ErrorCode;

    /*! Constructs "no error". */
    EngineError() = default;
    /*! Returns an engine error with \a code. */
    static EngineError engine(Code code);
    /*! Returns an XMPP error of \a type and \a condition, with an optional \a channel condition and \a feature. */
    static EngineError xmpp(BaseMessage::XmppErrorType type, BaseMessage::XmppGeneralError condition,
                            BaseMessage::XmppChannelError channel = BaseMessage::ChannelNone,
                            BaseMessage::XmppErrorFeature feature = BaseMessage::FeatureNone);

    /*! Returns whether there is a failure. */
    bool isError() const { return m_code != EngineProtocol::NoError || m_type != BaseMessage::ErrorTypeNone; }
    /*! Writes the failure into \a message, setting its error flag; "no error" clears nothing. */
    void applyTo(XmppBaseMessage *message) const;

private:
    Code m_code = EngineProtocol::NoError;
    BaseMessage::XmppErrorType m_type = BaseMessage::ErrorTypeNone;
    BaseMessage::XmppGeneralError m_condition = BaseMessage::GeneralNone;
    BaseMessage::XmppChannelError m_channel = BaseMessage::ChannelNone;
    BaseMessage::XmppErrorFeature m_feature = BaseMessage::FeatureNone;
};

} // namespace Korvane

#endif // KORVANE_ENGINEERROR_H
