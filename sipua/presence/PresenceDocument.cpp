#include "sipua/presence/PresenceDocument.hpp"

#include "sip/util/Text.hpp"

namespace Vantrel {
namespace {

constexpr std::size_t kTupleIdDigits = 16;

sip::PidfContents presence(std::string_view basic, std::string_view statusText, const sip::NameAddr& accountAddress,
                           sip::Random& random)
{
    sip::PidfContents doc;
    doc.entity = accountAddress.uri.toString();
    sip::PidfTuple tuple;
    tuple.id = random.hex(kTupleIdDigits);
    tuple.basic = std::string(basic);
    if (!statusText.empty())
        tuple.notes.emplace_back(statusText);
    doc.tuples.push_back(std::move(tuple));
    return doc;
}

/// "application/pidf+xml" in any letter case, parameters allowed.
bool isPidf(std::string_view contentType)
{
    const std::string_view mediaType = sip::trim(contentType.substr(0, contentType.find(';')));
    return sip::iequals(mediaType, kPidfContentType);
}

}  // namespace

sip::PidfContents buildNotifyPresence(std::string_view statusText, const sip::NameAddr& accountAddress,
                                      sip::Random& random)
{
    return presence("open", statusText, accountAddress, random);
}

sip::PidfContents buildPublishPresence(std::string_view statusText, const sip::NameAddr& accountAddress,
                                       sip::Random& random)
{
    return presence(sip::iequals(statusText, "offline") ? "closed" : "open", statusText, accountAddress, random);
}

bool parsePresenceDocument(std::string_view contentType, std::string_view body, std::string& entity,
                           std::string& note, std::string& activity)
{
    if (body.size() >= kMaxPresenceDocumentSize || !isPidf(contentType))
        return false;
    sip::PidfContents doc;
    if (!sip::PidfContents::parse(body, doc))
        return false;
    sip::PidfPerson person;
    (void)doc.firstPerson(person);
    entity = doc.entity;
    note = person.note;
    activity = person.activity;
    return !doc.tuples.empty() && sip::iequals(doc.tuples.front().basic, "open");
}

}  // namespace Vantrel
