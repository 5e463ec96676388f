#include "sip/message/PresenceContents.hpp"

#include "sip/util/Text.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <limits>
#include <memory>

namespace sip {

namespace {
constexpr const char* kPidfNs = "urn:ietf:params:xml:ns:pidf";
constexpr const char* kDialogInfoNs = "urn:ietf:params:xml:ns:dialog-info";
constexpr const char* kDataModelNs = "urn:ietf:params:xml:ns:pidf:data-model";
constexpr const char* kRpidNs = "urn:ietf:params:xml:ns:pidf:rpid";

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

/// Parses without network access, entity expansion or messages on stderr; documents with
/// a document type declaration are refused (SIP bodies never need one, and it is where
/// external and exploding entities live).
Doc readDocument(std::string_view text)
{
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return nullptr;
    Doc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc || doc->intSubset != nullptr || doc->extSubset != nullptr)
        return nullptr;
    return doc;
}

bool is(const xmlNode* node, const char* ns, const char* name)
{
    return node && node->type == XML_ELEMENT_NODE && node->ns && node->ns->href &&
           xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(ns)) &&
           xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name));
}

std::string text(const xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string out = content ? std::string(trim(reinterpret_cast<const char*>(content))) : std::string();
    xmlFree(content);
    return out;
}

std::string attribute(const xmlNode* node, const char* name)
{
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string out = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return out;
}

/// An element of another namespace as standalone XML: the copy carries the namespace
/// declarations it inherited from its ancestors.
std::string subtree(const xmlNode* node)
{
    Doc copy(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!copy)
        return {};
    xmlNode* root = xmlDocCopyNode(const_cast<xmlNode*>(node), copy.get(), 1);
    if (!root)
        return {};
    xmlDocSetRootElement(copy.get(), root);
    xmlReconciliateNs(copy.get(), root);
    std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buffer(xmlBufferCreate(), xmlBufferFree);
    if (!buffer || xmlNodeDump(buffer.get(), copy.get(), root, 0, 0) < 0)
        return {};
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

bool isForeignElement(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE &&
           !(node->ns && node->ns->href && xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(kPidfNs)));
}

void keepForeign(const xmlNode* node, std::vector<std::string>& into)
{
    if (std::string text = subtree(node); !text.empty())
        into.push_back(std::move(text));
}

bool hasAttribute(const xmlNode* node, const char* name)
{
    return xmlHasProp(node, reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

/// Escapes text for element content and double-quoted attributes.
std::string escape(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (const char c : in) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

void element(std::string& out, std::string_view indent, std::string_view name, std::string_view value)
{
    out.append(indent).append("<").append(name).append(">").append(escape(value)).append("</").append(name).append(">\n");
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> allowed)
{
    for (const auto a : allowed)
        if (value == a)
            return true;
    return false;
}

bool parseParticipant(const xmlNode* side, DialogParticipant& out)
{
    for (const xmlNode* n = side->children; n; n = n->next) {
        if (is(n, kDialogInfoNs, "identity")) {
            out.identity = text(n);
            out.identityDisplay = attribute(n, "display");
        } else if (is(n, kDialogInfoNs, "target")) {
            if (!hasAttribute(n, "uri"))
                return false;
            out.target = attribute(n, "uri");
            for (const xmlNode* p = n->children; p; p = p->next) {
                if (!is(p, kDialogInfoNs, "param"))
                    continue;
                if (!hasAttribute(p, "pname") || !hasAttribute(p, "pvalue"))
                    return false;
                out.targetParams.emplace_back(attribute(p, "pname"), attribute(p, "pvalue"));
            }
        }
    }
    return true;
}

void encodeParticipant(std::string& out, std::string_view name, const DialogParticipant& side)
{
    if (side.identity.empty() && side.target.empty())
        return;
    out.append("    <").append(name).append(">\n");
    if (!side.identity.empty()) {
        out += "      <identity";
        if (!side.identityDisplay.empty())
            out.append(" display=\"").append(escape(side.identityDisplay)).append("\"");
        out.append(">").append(escape(side.identity)).append("</identity>\n");
    }
    if (!side.target.empty()) {
        out.append("      <target uri=\"").append(escape(side.target)).append("\"");
        if (side.targetParams.empty()) {
            out += "/>\n";
        } else {
            out += ">\n";
            for (const auto& [name, value] : side.targetParams)
                out.append("        <param pname=\"").append(escape(name)).append("\" pvalue=\"").append(escape(value)).append("\"/>\n");
            out += "      </target>\n";
        }
    }
    out.append("    </").append(name).append(">\n");
}
} // namespace

bool PidfContents::parse(std::string_view body, PidfContents& out)
{
    const Doc doc = readDocument(body);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!is(root, kPidfNs, "presence") || !hasAttribute(root, "entity"))
        return false;
    PidfContents result;
    result.entity = attribute(root, "entity");
    if (result.entity.empty())
        return false;
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (is(n, kPidfNs, "note")) {
            result.notes.push_back(text(n));
            continue;
        }
        if (isForeignElement(n)) {
            keepForeign(n, result.extensions);
            continue;
        }
        if (!is(n, kPidfNs, "tuple"))
            continue;
        PidfTuple tuple;
        tuple.id = attribute(n, "id");
        bool hasStatus = false;
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (is(c, kPidfNs, "status")) {
                hasStatus = true;
                for (const xmlNode* s = c->children; s; s = s->next) {
                    if (is(s, kPidfNs, "basic"))
                        tuple.basic = text(s);
                    else if (isForeignElement(s))
                        keepForeign(s, tuple.statusExtensions);
                }
            } else if (is(c, kPidfNs, "contact")) {
                tuple.contact = text(c);
                tuple.contactPriority = attribute(c, "priority");
            } else if (is(c, kPidfNs, "note")) {
                tuple.notes.push_back(text(c));
            } else if (is(c, kPidfNs, "timestamp")) {
                tuple.timestamp = text(c);
            } else if (isForeignElement(c)) {
                keepForeign(c, tuple.extensions);
            }
        }
        if (tuple.id.empty() || !hasStatus || !(tuple.basic.empty() || oneOf(tuple.basic, {"open", "closed"})))
            return false;
        result.tuples.push_back(std::move(tuple));
    }
    out = std::move(result);
    return true;
}

std::string PidfContents::encode() const
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out.append("<presence xmlns=\"").append(kPidfNs).append("\" entity=\"").append(escape(entity)).append("\">\n");
    for (const auto& tuple : tuples) {
        out.append("  <tuple id=\"").append(escape(tuple.id)).append("\">\n");
        out += "    <status>";
        if (!tuple.basic.empty())
            out.append("<basic>").append(escape(tuple.basic)).append("</basic>");
        for (const auto& extension : tuple.statusExtensions)
            out += extension;
        out += "</status>\n";
        for (const auto& extension : tuple.extensions)
            out.append("    ").append(extension).append("\n");
        if (!tuple.contact.empty()) {
            out += "    <contact";
            if (!tuple.contactPriority.empty())
                out.append(" priority=\"").append(escape(tuple.contactPriority)).append("\"");
            out.append(">").append(escape(tuple.contact)).append("</contact>\n");
        }
        for (const auto& note : tuple.notes)
            element(out, "    ", "note", note);
        if (!tuple.timestamp.empty())
            element(out, "    ", "timestamp", tuple.timestamp);
        out += "  </tuple>\n";
    }
    for (const auto& note : notes)
        element(out, "  ", "note", note);
    for (const auto& extension : extensions)
        out.append("  ").append(extension).append("\n");
    out += "</presence>\n";
    return out;
}

bool PidfContents::firstPerson(PidfPerson& out) const
{
    // Extensions are kept as standalone XML with the namespace declarations they use.
    for (const std::string& element : extensions) {
        const Doc doc = readDocument(element);
        const xmlNode* person = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        if (!is(person, kDataModelNs, "person"))
            continue;
        PidfPerson result;
        bool noteFound = false;
        bool activitiesFound = false;
        for (const xmlNode* child = person->children; child; child = child->next) {
            if (!noteFound && is(child, kDataModelNs, "note")) {
                result.note = text(child);
                noteFound = true;
            } else if (!activitiesFound && is(child, kRpidNs, "activities")) {
                activitiesFound = true;
                for (const xmlNode* a = child->children; a; a = a->next) {
                    if (a->type == XML_ELEMENT_NODE) {
                        result.activity = reinterpret_cast<const char*>(a->name);
                        break;
                    }
                }
            }
        }
        out = std::move(result);
        return true;
    }
    return false;
}

bool DialogInfoContents::parse(std::string_view body, DialogInfoContents& out)
{
    const Doc doc = readDocument(body);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!is(root, kDialogInfoNs, "dialog-info"))
        return false;
    DialogInfoContents result;
    std::uint64_t version = 0;
    if (!parseUnsigned(attribute(root, "version"), std::numeric_limits<std::uint32_t>::max(), version))
        return false;
    result.version = static_cast<std::uint32_t>(version);
    result.state = attribute(root, "state");
    result.entity = attribute(root, "entity");
    if (!oneOf(result.state, {"full", "partial"}) || result.entity.empty())
        return false;
    for (const xmlNode* n = root->children; n; n = n->next) {
        if (!is(n, kDialogInfoNs, "dialog"))
            continue;
        DialogInfoDialog dialog;
        dialog.id = attribute(n, "id");
        dialog.callId = attribute(n, "call-id");
        dialog.localTag = attribute(n, "local-tag");
        dialog.remoteTag = attribute(n, "remote-tag");
        dialog.direction = attribute(n, "direction");
        for (const xmlNode* c = n->children; c; c = c->next) {
            if (is(c, kDialogInfoNs, "state")) {
                dialog.state = text(c);
                dialog.stateEvent = attribute(c, "event");
                dialog.stateCode = attribute(c, "code");
            } else if (is(c, kDialogInfoNs, "duration")) {
                dialog.duration = text(c);
            } else if (is(c, kDialogInfoNs, "replaces")) {
                if (!hasAttribute(c, "call-id") || !hasAttribute(c, "local-tag") || !hasAttribute(c, "remote-tag"))
                    return false;
                dialog.replacesCallId = attribute(c, "call-id");
                dialog.replacesLocalTag = attribute(c, "local-tag");
                dialog.replacesRemoteTag = attribute(c, "remote-tag");
                if (dialog.replacesCallId.empty())
                    return false;
            } else if (is(c, kDialogInfoNs, "referred-by")) {
                dialog.referredBy = text(c);
                dialog.referredByDisplay = attribute(c, "display");
            } else if (is(c, kDialogInfoNs, "local")) {
                if (!parseParticipant(c, dialog.local))
                    return false;
            } else if (is(c, kDialogInfoNs, "remote")) {
                if (!parseParticipant(c, dialog.remote))
                    return false;
            }
        }
        if (dialog.id.empty() ||
            !oneOf(dialog.state, {"trying", "proceeding", "early", "confirmed", "terminated"}) ||
            !(dialog.direction.empty() || oneOf(dialog.direction, {"initiator", "recipient"})) ||
            !(dialog.stateCode.empty() || isDigits(dialog.stateCode)) ||
            !(dialog.duration.empty() || isDigits(dialog.duration)))
            return false;
        result.dialogs.push_back(std::move(dialog));
    }
    out = std::move(result);
    return true;
}

std::string DialogInfoText::withVersion(std::uint32_t version) const
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, version).ptr;
    std::string out;
    out.reserve(head.size() + static_cast<std::size_t>(end - digits) + tail.size());
    out.append(head).append(digits, end).append(tail);
    return out;
}

std::string DialogInfoContents::encode() const
{
    return encodeShared().withVersion(version);
}

DialogInfoText DialogInfoContents::encodeShared() const
{
    DialogInfoText text;
    text.head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    text.head.append("<dialog-info xmlns=\"").append(kDialogInfoNs).append("\" version=\"");
    std::string& out = text.tail;
    out.append("\" state=\"").append(escape(state)).append("\" entity=\"").append(escape(entity)).append("\">\n");
    for (const auto& dialog : dialogs) {
        out.append("  <dialog id=\"").append(escape(dialog.id)).append("\"");
        const std::pair<const char*, const std::string*> attributes[] = {
            {"call-id", &dialog.callId}, {"local-tag", &dialog.localTag},
            {"remote-tag", &dialog.remoteTag}, {"direction", &dialog.direction}};
        for (const auto& [name, value] : attributes)
            if (!value->empty())
                out.append(" ").append(name).append("=\"").append(escape(*value)).append("\"");
        out += ">\n    <state";
        if (!dialog.stateEvent.empty())
            out.append(" event=\"").append(escape(dialog.stateEvent)).append("\"");
        if (!dialog.stateCode.empty())
            out.append(" code=\"").append(escape(dialog.stateCode)).append("\"");
        out.append(">").append(escape(dialog.state)).append("</state>\n");
        if (!dialog.duration.empty())
            element(out, "    ", "duration", dialog.duration);
        if (!dialog.replacesCallId.empty()) {
            out.append("    <replaces call-id=\"").append(escape(dialog.replacesCallId));
            out.append("\" local-tag=\"").append(escape(dialog.replacesLocalTag));
            out.append("\" remote-tag=\"").append(escape(dialog.replacesRemoteTag)).append("\"/>\n");
        }
        if (!dialog.referredBy.empty()) {
            out += "    <referred-by";
            if (!dialog.referredByDisplay.empty())
                out.append(" display=\"").append(escape(dialog.referredByDisplay)).append("\"");
            out.append(">").append(escape(dialog.referredBy)).append("</referred-by>\n");
        }
        encodeParticipant(out, "local", dialog.local);
        encodeParticipant(out, "remote", dialog.remote);
        out += "  </dialog>\n";
    }
    out += "</dialog-info>\n";
    return text;
}

} // namespace sip
