#ifndef KORVANE_KORVANE_H
#define KORVANE_KORVANE_H

// Everything of the public interface in one include.

#include <korvane/version.h>

#include <korvane/session.h>

#include <korvane/accountinformation.h>
#include <korvane/acknowledgement.h>
#include <korvane/address.h>
#include <korvane/applicationsettings.h>
#include <korvane/authenticator.h>
#include <korvane/channel.h>
#include <korvane/channelaffiliation.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/channelmessage.h>
#include <korvane/errorresponse.h>
#include <korvane/jid.h>
#include <korvane/message.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>
#include <korvane/requestid.h>
#include <korvane/sessionstate.h>
#include <korvane/subscriber.h>

#endif // KORVANE_KORVANE_H
