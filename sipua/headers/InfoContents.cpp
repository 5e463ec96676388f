#include "sipua/headers/InfoContents.hpp"

#include "sip/util/Text.hpp"

namespace Vantrel {

HeaderResult InfoContents::attachTo(sip::SipMessage& request) const
{
    if (mType.empty() || mSubtype.empty() || !sip::isToken(mType) || !sip::isToken(mSubtype))
        return HeaderResult::BadValue;
    request.setBody(mType + "/" + mSubtype, mText);
    return HeaderResult::Ok;
}

} // namespace Vantrel
