#pragma once

#include "sipua/host/HostEvent.hpp"

namespace Vantrel::voicemail {

/// One voicemail call as the instance's session table holds it (CallSession is the real
/// one). Closing ends the call and frees what the session holds.
/// Thread: guarded by the instance manager's instanceMutex.
class Session {
public:
    virtual ~Session() = default;
    /// Ends the call and frees what the session holds.
    virtual void close() = 0;
    /// A SIP event of the call.
    virtual void dispatchEvent(const HostEvent&) {}
    /// Ends what the library does for the call's media on the session's behalf (a
    /// recording), before the session's audio tap is removed and the session closed.
    virtual void finishMedia() {}
};

} // namespace Vantrel::voicemail
