#include "engineerror.h"

namespace Korvane {

EngineError EngineError::engine(Code code)
{
    EngineError error;
    error.m_code = code;
    return error;
}

EngineError EngineError::xmpp(BaseMessage::XmppErrorType type, BaseMessage::XmppGeneralError condition,
                              BaseMessage::XmppChannelError channel, BaseMessage::XmppErrorFeature feature)
{
    EngineError error;
    error.m_type = type;
    error.m_condition = condition;
    error.m_channel = channel;
    error.m_feature = feature;
    return error;
}

void EngineError::applyTo(XmppBaseMessage *message) const
{
    if (!isError())
        return;
    message->setHasError(true);
    message->setZelError(m_code);
    message->setXmppErrorType(m_type);
    message->setGeneralError(m_condition);
    message->setChannelError(m_channel);
    message->setXmppErrorFeature(m_feature);
}

} // namespace Korvane
