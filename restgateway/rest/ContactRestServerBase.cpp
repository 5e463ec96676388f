#include "restgateway/rest/ContactRestServerBase.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "restgateway/AccessToken.hpp"
#include "restgateway/GatewayUtil.hpp"
#include "restgateway/JsonWriters.hpp"
#include "restgateway/RestFrame.hpp"
#include "restgateway/RestReply.hpp"
#include "restgateway/RestServer.hpp"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <functional>

namespace Vantrel {
namespace {

using JsonOut = rapidjson::Writer<rapidjson::StringBuffer>;

/// The thirteen members a body may give, in reading order, with their record member.
struct ContactMember {
    const char* json;
    std::string ContactRecord::*member;
};
constexpr ContactMember kMembers[] = {
    {"first_name", &ContactRecord::firstName},       {"last_name", &ContactRecord::lastName},
    {"gender", &ContactRecord::gender},              {"extension_number", &ContactRecord::sipExtension},
    {"email", &ContactRecord::email},                {"mobile_phone", &ContactRecord::mobilePhone},
    {"work_phone", &ContactRecord::workPhone},       {"home_phone", &ContactRecord::homePhone},
    {"twitter", &ContactRecord::twitter},            {"facebook", &ContactRecord::facebook},
    {"linkedin", &ContactRecord::linkedin},          {"instagram", &ContactRecord::instagram},
    {"description", &ContactRecord::description},
};

/// Reads the members the body gives into `c`, leaving the others as they are.
bool readMembers(const SessionPtr& session, const rapidjson::Value& body, ContactRecord& c)
{
    for (const auto& m : kMembers) {
        if (!readJsonString(session, body, m.json, c.*m.member, true))
            return false;
    }
    return true;
}

/// The contact object of show: twelve members, no gender or e-mail.
void writeContact(JsonOut& w, const ContactRecord& c, bool withGroup)
{
    w.StartObject();
    writeJsonText(w, "contact_id", c.id);
    writeJsonText(w, "first_name", c.firstName);
    writeJsonText(w, "last_name", c.lastName);
    writeJsonText(w, "extension_number", c.sipExtension);
    writeJsonText(w, "mobile_phone", c.mobilePhone);
    writeJsonText(w, "work_phone", c.workPhone);
    writeJsonText(w, "home_phone", c.homePhone);
    writeJsonText(w, "twitter", c.twitter);
    writeJsonText(w, "facebook", c.facebook);
    writeJsonText(w, "linkedin", c.linkedin);
    writeJsonText(w, "instagram", c.instagram);
    writeJsonText(w, "description", c.description);
    if (withGroup)
        writeJsonText(w, "group_id", c.groupId);
    w.EndObject();
}

void answerContacts(const SessionPtr& session, const std::vector<ContactRecord>& contacts)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    w.Key("count");
    w.Uint(static_cast<unsigned>(contacts.size()));
    w.Key("contacts");
    w.StartArray();
    for (const auto& c : contacts)
        writeContact(w, c, true);
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void answerId(const SessionPtr& session, const std::string& id)
{
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    writeJsonText(w, "id", id);
    w.EndObject();
    answerJson(session, buffer.GetString());
}

/// The stored contact `id` of the book, or nothing.
bool findContact(DAO& dao, const ContactBook& book, const std::string& id, ContactRecord& out)
{
    std::vector<ContactRecord> all;
    if (dao.listContacts(book, all) != DaoResult::Ok)
        return false;
    const auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.id == id; });
    if (it == all.end())
        return false;
    out = *it;
    return true;
}

bool groupExists(DAO& dao, const ContactBook& book, const std::string& id)
{
    std::vector<ContactGroupRecord> all;
    return dao.listContactGroups(book, all) == DaoResult::Ok &&
           std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.id == id; });
}

} // namespace

ContactRestServerBase::ContactRestServerBase() : ContactRestServerBase(ContactServices{}) {}

ContactRestServerBase::ContactRestServerBase(ContactServices services) : mServices(services)
{
    if (!mServices.dao)
        mServices.dao = &DAO::instance();
    if (!mServices.tokens)
        mServices.tokens = &AccessToken::instance();
}

void ContactRestServerBase::registerRoutes(RestServer& server)
{
    using Handler = void (ContactRestServerBase::*)(const SessionPtr&, bool);
    const struct {
        const char* path;
        const char* method;
        Handler handler;
        bool shared;
    } routes[] = {
        {"/api/contacts/global/group/create", "POST", &ContactRestServerBase::createGroup, true},
        {"/api/contacts/global/group/destroy", "POST", &ContactRestServerBase::destroyGroup, true},
        {"/api/contacts/global/group/update", "POST", &ContactRestServerBase::updateGroup, true},
        {"/api/contacts/global/group/list", "GET", &ContactRestServerBase::listGroups, true},
        {"/api/contacts/global/group/show", "GET", &ContactRestServerBase::showGroup, true},
        {"/api/contacts/group/create", "POST", &ContactRestServerBase::createGroup, false},
        {"/api/contacts/group/destroy", "POST", &ContactRestServerBase::destroyGroup, false},
        {"/api/contacts/group/update", "POST", &ContactRestServerBase::updateGroup, false},
        {"/api/contacts/group/list", "GET", &ContactRestServerBase::listGroups, false},
        {"/api/contacts/group/show", "GET", &ContactRestServerBase::showGroup, false},
        // POST like their twins: content in a GET has no defined meaning (RFC 9110 section
        // 9.3.1) and the HTTP layer reads a body for POST only.
        {"/api/contacts/global/create", "POST", &ContactRestServerBase::createContact, true},
        {"/api/contacts/global/destroy", "POST", &ContactRestServerBase::destroyContact, true},
        {"/api/contacts/global/update", "POST", &ContactRestServerBase::updateContact, true},
        {"/api/contacts/global/list", "GET", &ContactRestServerBase::listContacts, true},
        {"/api/contacts/global/show", "GET", &ContactRestServerBase::showContact, true},
        {"/api/contacts/create", "POST", &ContactRestServerBase::createContact, false},
        {"/api/contacts/destroy", "POST", &ContactRestServerBase::destroyContact, false},
        {"/api/contacts/update", "POST", &ContactRestServerBase::updateContact, false},
        {"/api/contacts/list", "GET", &ContactRestServerBase::listContacts, false},
        {"/api/contacts/show", "GET", &ContactRestServerBase::showContact, false},
    };
    for (const auto& r : routes) {
        const Handler handler = r.handler;
        const bool shared = r.shared;
        server.addRoute(r.path, r.method, [this, handler, shared](const SessionPtr& s) { (this->*handler)(s, shared); });
    }
}

bool ContactRestServerBase::admit(const SessionPtr& session, const std::string& token, bool shared, ContactBook& book)
{
    Caller caller;
    CallerTenant who;
    if (!checkToken(session, *mServices.tokens, token, TokenAdmits::AccountOnly, caller) ||
        !resolveCallerTenant(session, *mServices.dao, caller, who))
        return false;
    book.tenant = who.name;
    book.owner = shared ? std::string() : caller.name;
    return true;
}

void ContactRestServerBase::createGroup(const SessionPtr& session, bool shared)
{
    rapidjson::Document body;
    std::string token;
    ContactBook book;
    ContactGroupRecord group;
    if (!beginPost(session, body, token) || !admit(session, token, shared, book) ||
        !readJsonString(session, body, "group_name", group.name))
        return;
    group.id = createUuid();
    if (mServices.dao->createContactGroup(book, group) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerId(session, group.id);
}

void ContactRestServerBase::destroyGroup(const SessionPtr& session, bool shared)
{
    rapidjson::Document body;
    std::string token;
    ContactBook book;
    std::string id;
    if (!beginPost(session, body, token) || !admit(session, token, shared, book) ||
        !readJsonString(session, body, "group_id", id))
        return;
    // Its contacts stay in the book, without a group.
    answerStored(session, mServices.dao->deleteContactGroup(book, id));
}

void ContactRestServerBase::updateGroup(const SessionPtr& session, bool shared)
{
    rapidjson::Document body;
    std::string token;
    ContactBook book;
    std::string id;
    std::string name;
    if (!beginPost(session, body, token) || !admit(session, token, shared, book) ||
        !readJsonString(session, body, "group_id", id) || !readJsonString(session, body, "group_name", name, true))
        return;
    const bool done = hasJsonMember(body, "group_name")
                          ? mServices.dao->updateContactGroup(book, id, name) == DaoResult::Ok
                          : groupExists(*mServices.dao, book, id);
    if (!done) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerPlain(session);
}

void ContactRestServerBase::listGroups(const SessionPtr& session, bool shared)
{
    std::string token;
    ContactBook book;
    if (!beginGet(session, token) || !admit(session, token, shared, book))
        return;
    std::vector<ContactGroupRecord> groups;
    if (mServices.dao->listContactGroups(book, groups) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    w.StartObject();
    w.Key("count");
    w.Uint(static_cast<unsigned>(groups.size()));
    w.Key("groups");
    w.StartArray();
    for (const auto& g : groups) {
        w.StartObject();
        writeJsonText(w, "group_id", g.id);
        writeJsonText(w, "group_name", g.name);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    answerJson(session, buffer.GetString());
}

void ContactRestServerBase::showGroup(const SessionPtr& session, bool shared)
{
    std::string token;
    ContactBook book;
    std::string id;
    if (!beginGet(session, token) || !admit(session, token, shared, book) ||
        !readQueryText(session, "group_id", id, false))
        return;
    std::vector<ContactRecord> all;
    if (!groupExists(*mServices.dao, book, id) || mServices.dao->listContacts(book, all) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    std::erase_if(all, [&](const auto& c) { return c.groupId != id; });
    answerContacts(session, all);
}

void ContactRestServerBase::createContact(const SessionPtr& session, bool shared)
{
    rapidjson::Document body;
    std::string token;
    ContactBook book;
    ContactRecord contact;
    if (!beginPost(session, body, token) || !admit(session, token, shared, book) ||
        !readMembers(session, body, contact) || !readJsonString(session, body, "group_id", contact.groupId, true))
        return;
    contact.id = createUuid();
    // The statement stores nothing when the group is not one of this book.
    if (mServices.dao->createContact(book, contact) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerId(session, contact.id);
}

void ContactRestServerBase::destroyContact(const SessionPtr& session, bool shared)
{
    rapidjson::Document body;
    std::string token;
    ContactBook book;
    std::string id;
    if (!beginPost(session, body, token) || !admit(session, token, shared, book) ||
        !readJsonString(session, body, "contact_id", id))
        return;
    answerStored(session, mServices.dao->deleteContact(book, id));
}

void ContactRestServerBase::updateContact(const SessionPtr& session, bool shared)
{
    rapidjson::Document body;
    std::string token;
    ContactBook book;
    std::string id;
    if (!beginPost(session, body, token) || !admit(session, token, shared, book) ||
        !readJsonString(session, body, "contact_id", id))
        return;
    // The body is checked whole first; then only the members it gives change.
    ContactRecord given;
    std::string group;
    if (!readMembers(session, body, given) || !readJsonString(session, body, "group_id", group, true))
        return;
    ContactRecord contact;
    if (!findContact(*mServices.dao, book, id, contact)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    for (const auto& m : kMembers) {
        if (hasJsonMember(body, m.json))
            contact.*m.member = given.*m.member;
    }
    const bool keepGroup = !hasJsonMember(body, "group_id");
    contact.groupId = group;
    answerStored(session, mServices.dao->updateContact(book, contact, keepGroup));
}

void ContactRestServerBase::listContacts(const SessionPtr& session, bool shared)
{
    std::string token;
    ContactBook book;
    if (!beginGet(session, token) || !admit(session, token, shared, book))
        return;
    std::vector<ContactRecord> all;
    if (mServices.dao->listContacts(book, all) != DaoResult::Ok) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    answerContacts(session, all);
}

void ContactRestServerBase::showContact(const SessionPtr& session, bool shared)
{
    std::string token;
    ContactBook book;
    std::string id;
    if (!beginGet(session, token) || !admit(session, token, shared, book) ||
        !readQueryText(session, "contact_id", id, false))
        return;
    ContactRecord contact;
    if (!findContact(*mServices.dao, book, id, contact)) {
        refuse(session, RestError::DatabaseError);
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonOut w(buffer);
    writeContact(w, contact, false);
    answerJson(session, buffer.GetString());
}

} // namespace Vantrel
