#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

/// Status of a message once its owner has heard it.
constexpr std::uint16_t kMailHeard = 2;

/// Fills out from the six columns of the mail lists; with no rows out stays as given, so a
/// caller may pass a list it already holds.
void readMailRows(const pqxx::result& rows, std::vector<MailRecord>& out)
{
    if (rows.empty())
        return;
    // Converted apart first: a row that does not convert leaves out as it was.
    std::vector<MailRecord> read(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto row = rows[i];
        auto& m = read[i];
        m.receiver = db::text(row[0]);
        m.sender = db::text(row[1]);
        m.uniqueId = db::text(row[2]);
        m.senderDomain = db::text(row[3]);
        m.status = db::number<std::uint16_t>(row[4]);
        m.postTime = db::wholeEpochSeconds(row[5]);
    }
    out = std::move(read);
}

} // namespace

R Persistence::createMail(const std::string& tenant, const MailRecord& r)
{
    return write(S::create_mail, tenant, r.receiver, r.sender, r.uniqueId, r.senderDomain, r.status, r.postTime);
}

R Persistence::listMail(const std::string& tenant, const std::string& receiver, std::vector<MailRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_mail, tenant, receiver);
        s.commit();
        readMailRows(rows, out);
        return R::Ok;
    });
}

R Persistence::listExpiredMail(const std::string& tenant, std::uint64_t cutOff, std::vector<MailRecord>& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::multi_retrieve_expired_mail, tenant, cutOff, kExpiredMailBatch);
        s.commit();
        readMailRows(rows, out);
        return R::Ok;
    });
}

R Persistence::updateMailState(const std::string& uniqueId)
{
    return write(S::update_mail_state, uniqueId, kMailHeard);
}

R Persistence::deleteMail(const std::string& uniqueId)
{
    return write(S::delete_mail, uniqueId);
}

} // namespace Vantrel
