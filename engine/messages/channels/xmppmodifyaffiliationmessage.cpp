/*
 * Gives the inherited channel and affiliation map the type TypeModifyAffiliation.
 */
#include "xmppmodifyaffiliationmessage.h"

XmppModifyAffiliationMessage::XmppModifyAffiliationMessage()
    : XmppRetrieveAffiliationResponseMessage(TypeModifyAffiliation)
{
}

XmppModifyAffiliationMessage::~XmppModifyAffiliationMessage() = default;
