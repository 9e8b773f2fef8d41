/*
 * Defines the message root's constructor and its virtual members, destructor included, out of
 * line.
 */
#include "basemessage.h"

BaseMessage::BaseMessage() = default;
BaseMessage::~BaseMessage() = default;

bool BaseMessage::hasError() const { return m_hasError; }
