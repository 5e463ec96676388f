#include "restgateway/RestClassSet.hpp"
#include "restgateway/rest/AccountRestServerBase.hpp"
#include "restgateway/rest/BillingAndBlacklistRestServerBase.hpp"
#include "restgateway/rest/CallQueuesRestServerBase.hpp"
#include "restgateway/rest/CallSessionAndReportRestServeBase.hpp"
#include "restgateway/rest/ConferenceRestServerBase.hpp"
#include "restgateway/rest/ContactRestServerBase.hpp"
#include "restgateway/rest/ExtensionRestServerBase.hpp"
#include "restgateway/rest/MOHServerRestServerBase.hpp"
#include "restgateway/rest/MediaServerRestServerBase.hpp"
#include "restgateway/rest/ProviderAndBoundRestServerBase.hpp"
#include "restgateway/rest/RingGroupRestServerBase.hpp"
#include "restgateway/rest/SchedulerRestServerBase.hpp"
#include "restgateway/rest/SipInfoRestServerBase.hpp"
#include "restgateway/rest/VirtualReceptionistRestServerBase.hpp"

namespace Vantrel {

// One line per REST class, in start-up order.
void buildRestClasses(RestClassSet& classes)
{
    classes.add<AccountRestServerBase>();
    classes.add<ExtensionRestServerBase>();
    classes.add<SipInfoRestServerBase>();
    classes.add<ProviderAndBoundRestServerBase>();
    classes.add<ContactRestServerBase>();
    classes.add<MediaServerRestServerBase>();
    classes.add<SchedulerRestServerBase>();
    // call features
    classes.add<RingGroupRestServerBase>();
    classes.add<MOHServerRestServerBase>();
    classes.add<CallQueuesRestServerBase>();
    classes.add<ConferenceRestServerBase>();
    classes.add<VirtualReceptionistRestServerBase>();
    classes.add<BillingAndBlacklistRestServerBase>();
    classes.add<CallSessionAndReportRestServeBase>();
}

} // namespace Vantrel
