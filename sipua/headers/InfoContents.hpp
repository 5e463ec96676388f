#pragma once

#include "sip/message/SipMessage.hpp"
#include "sipua/headers/FeatureHeaders.hpp"

#include <memory>
#include <ostream>
#include <string>

namespace Vantrel {

/// The body of an INFO request: DTMF relay ("application/dtmf-relay") or a body of the
/// host's own type, sent as written.
/// Thread: plain value type.
class InfoContents {
public:
    InfoContents(std::string type, std::string subtype) : mType(std::move(type)), mSubtype(std::move(subtype)) {}
    virtual ~InfoContents() = default;

    void setText(std::string text) { mText = std::move(text); }
    [[nodiscard]] const std::string& text() const noexcept { return mText; }
    [[nodiscard]] const std::string& type() const noexcept { return mType; }
    [[nodiscard]] const std::string& subtype() const noexcept { return mSubtype; }

    /// The body exactly; nothing when it is empty.
    virtual void encode(std::ostream& out) const { out << mText; }
    [[nodiscard]] virtual std::unique_ptr<InfoContents> clone() const { return std::make_unique<InfoContents>(*this); }

    /// Puts the body and its Content-Type on a request. BadValue, and the request left
    /// alone, when the type or subtype is not a token (a host's text could otherwise
    /// break the Content-Type line open).
    HeaderResult attachTo(sip::SipMessage& request) const;

private:
    std::string mType;
    std::string mSubtype;
    std::string mText;
};

} // namespace Vantrel
