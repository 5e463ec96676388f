#pragma once

namespace Vantrel::voicemail {

/// One voicemail call as the instance's session table holds it. The call itself (its
/// prompts, recording and menus) is driven through the SIP library; this is the part the
/// table and the instance's tear-down need.
/// Thread: guarded by the instance manager's instanceMutex.
class Session {
public:
    virtual ~Session() = default;
    /// Ends the call and frees what the session holds.
    virtual void close() = 0;
};

} // namespace Vantrel::voicemail
