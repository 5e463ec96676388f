#include "dataaccess/dao/DAO.hpp"

namespace Vantrel {

using P = Persistence;

// A mailbox is read once per call and changed by that call alone: no cached copy to keep.

DaoResult DAO::createMail(const std::string& tenant, const MailRecord& rec)
{
    return dbStep([&](P& db) { return db.createMail(tenant, rec); });
}

DaoResult DAO::listMail(const std::string& tenant, const std::string& receiver, std::vector<MailRecord>& out)
{
    return dbStep([&](P& db) { return db.listMail(tenant, receiver, out); });
}

DaoResult DAO::listExpiredMail(const std::string& tenant, std::uint64_t cutOff, std::vector<MailRecord>& out)
{
    return dbStep([&](P& db) { return db.listExpiredMail(tenant, cutOff, out); });
}

DaoResult DAO::updateMailState(const std::string& uniqueId)
{
    return dbStep([&](P& db) { return db.updateMailState(uniqueId); });
}

DaoResult DAO::deleteMail(const std::string& uniqueId)
{
    return dbStep([&](P& db) { return db.deleteMail(uniqueId); });
}

} // namespace Vantrel
