// Transfers the host asks for without an export of their own: a REFER sent outside the
// call's dialog, and the pickup of a dialog the busy lamps show.
#include "sipua/callmanager/CallManager.hpp"

#include "sipua/callmanager/TargetAddress.hpp"

#include <cstring>

namespace Vantrel {
namespace {

constexpr std::size_t kLongestTarget = 1024;
constexpr std::size_t kLongestName = 128;

bool blank(const char* text)
{
    return text == nullptr || *text == '\0';
}

bool longer(const char* text, std::size_t limit)
{
    return text != nullptr && std::strlen(text) > limit;
}

/// A method token (RFC 3261 section 25.1), as a URI parameter may carry it unescaped.
bool isMethodToken(const char* text)
{
    if (blank(text))
        return false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.!%*_+`'~", *c) == nullptr)
            return false;
    }
    return true;
}

/// A phone context (RFC 3966 section 5.1.5): a global number ("+" and digits, with
/// visual separators) or a domain name.
bool isPhoneContext(std::string_view text)
{
    if (text.empty())
        return false;
    if (text.front() == '+') {
        return text.size() > 1 &&
               text.substr(1).find_first_not_of("0123456789-.()") == std::string_view::npos;
    }
    return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-.") ==
               std::string_view::npos &&
           text.front() != '.' && text.front() != '-';
}

} // namespace

// The REFER goes to the call's remote party, outside its dialog, and asks it to send the
// method (INVITE when none is named) to the target. A given second address is the party
// the transfer is made for (Referred-By); without one the account's own address is.
int CallManager::referOutOfDialog(int sessionId, const char* method, const char* target, const char* secondAddress)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (longer(method, kLongestName) || longer(target, kLongestTarget) || longer(secondAddress, kLongestTarget)) {
        return toInt(ApiResult::TextTooLong);
    }
    if (blank(target)) {
        return toInt(ApiResult::NullArgument);
    }
    // A method text that is no token would end the Refer-To's URI early or change it.
    const char* referredMethod = blank(method) ? "INVITE" : method;
    if (!isMethodToken(referredMethod)) {
        return toInt(ApiResult::UnknownMethod);
    }
    auto* session = findSession(sessionId);
    const auto account = session == nullptr ? nullptr : findAccount(session->userId);
    if (session != nullptr && (account == nullptr || account->profile == nullptr)) {
        return toInt(ApiResult::NoSuchAccount);
    }
    if (session == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    const auto& profile = *account->profile;
    sip::NameAddr referTo;
    if (const int result = normaliseTargetUri(target, profile.sipServer, profile.sipServerPort, profile.domain,
                                              referTo.uri);
        result != 0) {
        return result;
    }
    sip::NameAddr referredBy = profile.address;
    if (!blank(secondAddress)) {
        referredBy = sip::NameAddr{};
        if (const int result = normaliseTargetUri(secondAddress, profile.sipServer, profile.sipServerPort,
                                                  profile.domain, referredBy.uri);
            result != 0) {
            return result;
        }
    }
    const auto dialogSet = newDialogSet(session->userId);
    if (dialogSet == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    return mRequests->referOutOfDialog(session->inviteHandleKey, dialogSet, referredMethod, referTo, referredBy);
}

int CallManager::referWithPhoneTarget(int sessionId, int replacedSessionId, const char* parameter,
                                      const char* secondAddress, const char* target)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(target) || blank(parameter) || blank(secondAddress)) {
        return toInt(ApiResult::EmptyTarget);
    }
    if (longer(target, kLongestTarget) || longer(secondAddress, kLongestTarget) || longer(parameter, kLongestName)) {
        return toInt(ApiResult::TextTooLong);
    }
    // Written into the target's user part, so it must not end or change that part.
    if (!isPhoneContext(parameter)) {
        return toInt(ApiResult::InvalidSipAddress);
    }
    const std::string context = parameter;
    const std::string second = secondAddress;
    // The second address goes with the REFER as its Referred-By, as in referOutOfDialog.
    sip::NameAddr referredBy;
    const auto adjust = [&](sip::NameAddr& referTo) {
        const auto account = findSessionUser(sessionId);
        if (account == nullptr ||
            normaliseTargetUri(second, account->profile->sipServer, account->profile->sipServerPort,
                               account->profile->domain, referredBy.uri) != 0) {
            return toInt(ApiResult::InvalidSipAddress);
        }
        if (referTo.uri.user.empty()) {
            return toInt(ApiResult::InvalidSipAddress);
        }
        referTo.uri.user += ";phone-context=" + context;
        referTo.uri.params.set("user", "phone");
        return 0;
    };
    return referReplacing(sessionId, replacedSessionId, target, adjust, &referredBy);
}

// The INVITE goes to the dialog's remote party (its target, else its identity), which takes
// it as the replacement of the dialog it has with the watched entity (RFC 3891): to that
// party its own tag is the to-tag, the watched entity's the from-tag.
int CallManager::pickupDialog(int userId, const char* dialogId, bool videoCall)
{
    std::lock_guard lock(mLock);
    if (!mInitialized) {
        return toInt(ApiResult::NotInitialized);
    }
    if (blank(dialogId)) {
        return toInt(ApiResult::NullArgument);
    }
    if (longer(dialogId, kLongestName)) {
        return toInt(ApiResult::TextTooLong);
    }
    const auto account = findAccount(userId);
    if (account == nullptr || account->profile == nullptr) {
        return toInt(ApiResult::NoSuchAccount);
    }
    const sip::DialogInfoDialog* dialog = mBlf.findDialog(dialogId);
    if (dialog == nullptr) {
        return toInt(ApiResult::NoSuchSession);
    }
    const std::string target = !dialog->remote.target.empty() ? dialog->remote.target : dialog->remote.identity;
    if (target.empty() || dialog->callId.empty()) {
        return toInt(ApiResult::InvalidSipAddress);
    }
    const ReplacesParts replaces{dialog->callId, dialog->remoteTag, dialog->localTag};
    return placeCall(userId, nullptr, target.c_str(), true, videoCall, nullptr, nullptr, replaces);
}

} // namespace Vantrel
