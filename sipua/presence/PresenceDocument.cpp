#include "sipua/presence/PresenceDocument.hpp"

#include "sip/util/Text.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <limits>
#include <memory>

namespace Vantrel {
namespace {

constexpr const char* kDataModelNs = "urn:ietf:params:xml:ns:pidf:data-model";
constexpr const char* kRpidNs = "urn:ietf:params:xml:ns:pidf:rpid";
constexpr std::size_t kTupleIdDigits = 16;

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

bool is(const xmlNode* node, const char* ns, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(ns)) &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

std::string textOf(const xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? std::string(sip::trim(reinterpret_cast<const char*>(content))) : std::string();
    xmlFree(content);
    return out;
}

/// The note and the first activity of a person element. The stack's PIDF reader hands
/// elements of other namespaces over as standalone XML with their namespace declarations,
/// so they are matched by namespace, whatever prefix the sender chose.
bool readPerson(const std::string& element, std::string& note, std::string& activity)
{
    if (element.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    const Doc doc(xmlReadMemory(element.data(), static_cast<int>(element.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    const xmlNode* person = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!is(person, kDataModelNs, "person"))
        return false;
    bool noteFound = false;
    bool activitiesFound = false;
    for (const xmlNode* child = person->children; child; child = child->next) {
        if (!noteFound && is(child, kDataModelNs, "note")) {
            note = textOf(child);
            noteFound = true;
        } else if (!activitiesFound && is(child, kRpidNs, "activities")) {
            activitiesFound = true;
            for (const xmlNode* a = child->children; a; a = a->next) {
                if (a->type == XML_ELEMENT_NODE) {
                    activity = reinterpret_cast<const char*>(a->name);
                    break;
                }
            }
        }
    }
    return true;
}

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
    entity = doc.entity;
    note.clear();
    activity.clear();
    for (const std::string& element : doc.extensions) {
        if (readPerson(element, note, activity))
            break;
    }
    return !doc.tuples.empty() && sip::iequals(doc.tuples.front().basic, "open");
}

}  // namespace Vantrel
