#ifndef KORVANE_TOOLS_EXITSTATUS_H
#define KORVANE_TOOLS_EXITSTATUS_H

/*!
    \enum ExitStatus
    \brief The exit statuses of the korvane command, one per kind of failure, so that scripts
    can tell them apart. README-command.md lists them for users.
*/
enum class ExitStatus : int {
    Success = 0,
    Usage = 2,               //!< a bad command line, or a value the library refuses
    NoEngine = 3,            //!< the engine cannot be reached, or the link to it went down
    RegistrationRefused = 4, //!< the engine did not accept the certificate
    RequestFailed = 5,       //!< an error acknowledgement, or a cancellation that did not happen
    Timeout = 6,             //!< no answer within --timeout, or the engine reported a time-out
    Certificate = 7,         //!< the certificate could not be read
    Interrupted = 130        //!< stopped by SIGINT or SIGTERM before it was done
};

#endif // KORVANE_TOOLS_EXITSTATUS_H
