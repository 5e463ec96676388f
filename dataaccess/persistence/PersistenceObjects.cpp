#include "dataaccess/persistence/Persistence.hpp"

#include "dataaccess/persistence/Session.hpp"

namespace Vantrel {

using db::Session;
using S = StatementId;
using R = PersistenceResult;

namespace {

std::vector<std::string> roomValues(const std::string& tenant, const std::string& number, const ConferenceRoomInfo& r)
{
    return {tenant,
            number,
            r.password,
            r.adminPin,
            r.roomPin,
            db::param(r.mode),
            db::param(r.maxAttendance),
            r.serverName,
            r.serverIpv4,
            r.serverIpv6,
            db::param(r.serverPort),
            db::param(r.layout),
            db::param(r.bitRate),
            db::param(r.frameRate),
            db::param(r.resolution),
            db::param(r.recording),
            r.language,
            r.subject};
}

} // namespace

// --- Conference rooms and virtual receptionists -------------------------------------------

R Persistence::createConfRoom(const std::string& tenant, const ConferenceRoomInfo& r)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::create_extension_number, tenant, r.number, 5);
        s.execValues(S::create_conf_room, roomValues(tenant, r.number, r));
        return R::Ok;
    });
}

R Persistence::listConfRoomNumbers(const std::string& tenant, int page, int size, int& sort,
                                   std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_conf_room_ext_number_by_number_asc, {tenant}, page, size, &sort, out);
}

R Persistence::retrieveConfRoom(const std::string& tenant, const std::string& number, ConferenceRoomInfo& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_conf_room, tenant, number);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        const auto row = rows[0];
        ConferenceRoomInfo r;
        r.number = number;
        r.password = db::text(row[0]);
        r.adminPin = db::text(row[1]);
        r.roomPin = db::text(row[2]);
        r.mode = db::number<std::uint16_t>(row[3]);
        r.maxAttendance = db::number<std::int32_t>(row[4]);
        r.serverName = db::text(row[5]);
        r.serverIpv4 = db::text(row[6]);
        r.serverIpv6 = db::text(row[7]);
        r.serverPort = db::number<std::int32_t>(row[8]);
        r.layout = db::number<std::uint16_t>(row[9]);
        r.bitRate = db::number<std::int32_t>(row[10]);
        r.frameRate = db::number<std::uint16_t>(row[11]);
        r.resolution = db::number<std::uint16_t>(row[12]);
        r.recording = db::flag(row[13]);
        r.language = db::text(row[14]);
        r.subject = db::text(row[15]);
        out = std::move(r);
        return R::Ok;
    });
}

R Persistence::updateConfRoom(const std::string& tenant, const std::string& number, const ConferenceRoomInfo& r)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.execValues(S::update_conf_room, roomValues(tenant, number, r));
        return R::Ok;
    });
}

R Persistence::createIvr(const std::string& tenant, const IvrRecord& r)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        s.exec(S::create_extension_number, tenant, r.number, 6);
        s.exec(S::create_ivr, tenant, r.number, r.name, r.password);
        return R::Ok;
    });
}

R Persistence::listIvrNumbers(const std::string& tenant, int page, int size, int& sort, std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_ivr_ext_number_by_number_asc, {tenant}, page, size, &sort, out);
}

R Persistence::retrieveIvr(const std::string& tenant, const std::string& number, IvrRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_ivr, tenant, number);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        out = IvrRecord{number, db::text(rows[0][0]), db::text(rows[0][1])};
        return R::Ok;
    });
}

R Persistence::updateIvr(const std::string& tenant, const std::string& number, const IvrRecord& r)
{
    return write(S::update_ivr, tenant, number, r.name, r.password);
}

// --- Billing rates and blacklist ----------------------------------------------------------

R Persistence::createTariff(const std::string& tenant, const TariffRecord& t)
{
    return write(S::create_tariff, tenant, t.prefix, t.description, db::fixed5(t.inboundRate),
                 db::fixed5(t.outboundRate));
}

R Persistence::listTariffPrefixes(const std::string& tenant, int page, int size, int&,
                                  std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_tariff_prefix_by_name_asc, {tenant}, page, size, nullptr, out);
}

R Persistence::retrieveTariff(const std::string& tenant, const std::string& prefix, TariffRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_tariff, tenant, prefix);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        out = TariffRecord{prefix, db::text(rows[0][0]), db::real(rows[0][1]), db::real(rows[0][2])};
        return R::Ok;
    });
}

R Persistence::updateTariff(const std::string& tenant, const std::string& prefix, const TariffRecord& t)
{
    return write(S::update_tariff, tenant, prefix, t.description, db::fixed5(t.inboundRate),
                 db::fixed5(t.outboundRate));
}

R Persistence::deleteTariff(const std::string& tenant, const std::string& prefix)
{
    return write(S::delete_tariff, tenant, prefix);
}

R Persistence::deleteAllTariffs(const std::string& tenant)
{
    return write(S::delete_all_tariffs, tenant);
}

R Persistence::createBlacklist(const std::string& tenant, const BlacklistRecord& b)
{
    return write(S::create_blacklist, tenant, b.number, b.description);
}

R Persistence::listBlacklistNumbers(const std::string& tenant, int page, int size, int&,
                                    std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_blacklist_ext_number_by_ext_number_asc, {tenant}, page, size, nullptr, out);
}

R Persistence::retrieveBlacklist(const std::string& tenant, const std::string& number, BlacklistRecord& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_blacklist, tenant, number);
        s.commit();
        if (rows.empty())
            return R::NotFound;   // told apart from a failure: admission fails closed on those
        if (rows.size() != 1)
            return R::DbError;
        out = BlacklistRecord{number, db::text(rows[0][0])};
        return R::Ok;
    });
}

R Persistence::deleteBlacklist(const std::string& tenant, const std::string& number)
{
    return write(S::delete_blacklist, tenant, number);
}

// --- Call records and call reports --------------------------------------------------------

namespace {

/// One page of call summaries, newest first: the columns of the page statements.
void readCdrPage(const pqxx::result& rows, std::vector<CdrDetailRecord>& out)
{
    for (const auto& row : rows) {
        CdrDetailRecord d;
        d.callId = db::text(row[0]);
        d.caller = db::text(row[1]);
        d.callee = db::text(row[2]);
        d.startTime = db::epochSeconds(row[3]);
        d.answerTime = db::epochSeconds(row[4]);
        d.endTime = db::epochSeconds(row[5]);
        d.duration = db::number<std::int32_t>(row[6]);
        d.callPrefix = db::text(row[7]);
        d.rate = db::real(row[8]);
        d.cost = db::real(row[9]);
        out.push_back(std::move(d));
    }
}

} // namespace

R Persistence::listCdrPage(const std::string& tenant, int page, int size, std::vector<CdrDetailRecord>& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::list_cdr_page_by_time_desc, tenant, size, db::pageOffset(page, size));
        s.commit();
        readCdrPage(rows, out);
        return R::Ok;
    });
}

R Persistence::countExtensionCdrs(const std::string& tenant, const std::string& number, std::uint32_t& count)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows = s.exec(S::get_extension_cdr_number, tenant, number);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        count = db::number<std::uint32_t>(rows[0][0]);
        return R::Ok;
    });
}

R Persistence::listExtensionCdrPage(const std::string& tenant, const std::string& number, int page, int size,
                                    std::vector<CdrDetailRecord>& out)
{
    return transact(Access::OneStatement, [&](Session& s) {
        const auto rows =
            s.exec(S::list_extension_cdr_page_by_time_desc, tenant, number, size, db::pageOffset(page, size));
        s.commit();
        readCdrPage(rows, out);
        return R::Ok;
    });
}

R Persistence::retrieveCdr(const std::string& tenant, const std::string& callId, CdrDetailRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_cdr, tenant, callId);
        s.commit();
        if (rows.empty())
            return R::DbError;
        const auto row = rows[0];
        CdrDetailRecord d;
        d.callId = db::text(row[0]);
        d.caller = db::text(row[1]);
        d.callee = db::text(row[2]);
        d.callerDomain = db::text(row[3]);
        d.calleeDomain = db::text(row[4]);
        d.callerType = db::number<std::uint16_t>(row[5]);
        d.calleeType = db::number<std::uint16_t>(row[6]);
        d.startTime = db::epochSeconds(row[7]);
        d.answerTime = db::epochSeconds(row[8]);
        d.endTime = db::epochSeconds(row[9]);
        d.duration = db::number<std::int32_t>(row[10]);
        d.failCode = db::number<std::int32_t>(row[11]);
        d.endReason = db::number<std::uint16_t>(row[12]);
        d.finalDest = db::text(row[13]);
        d.ringTime = db::number<std::int32_t>(row[14]);
        d.callPrefix = db::text(row[15]);
        d.rate = db::real(row[16]);
        d.cost = db::real(row[17]);
        d.direction = db::text(row[18]);
        d.trunkName = db::text(row[19]);
        d.timeUnit = db::number<std::int32_t>(row[20]);
        d.targets = out.targets;
        for (const auto& r : rows) {
            if (db::text(r[21]).empty())
                break;
            CdrTargetRecord t;
            t.destination = db::text(r[21]);
            t.status = db::number<std::uint16_t>(r[22]);
            t.addTime = db::epochSeconds(r[23]);
            t.answerTime = db::epochSeconds(r[24]);
            t.endTime = db::epochSeconds(r[25]);
            t.duration = db::number<std::int32_t>(r[26]);
            t.failCode = db::number<std::int32_t>(r[27]);
            t.endReason = db::number<std::uint16_t>(r[28]);
            t.ringTime = db::number<std::int32_t>(r[29]);
            d.targets.push_back(std::move(t));
        }
        out = std::move(d);
        return R::Ok;
    });
}

R Persistence::createCallReport(const std::string& tenant, const CallReportRecord& r)
{
    return write(S::create_callreport, tenant, r.id, r.name, r.type, r.argument);
}

R Persistence::listCallReportIds(const std::string& tenant, int page, int size, int&,
                                 std::vector<std::string>& out)
{
    return pagedKeys(S::multi_retrieve_call_report_id_by_name_asc, {tenant}, page, size, nullptr, out);
}

R Persistence::retrieveCallReport(const std::string& tenant, const std::string& id, CallReportRecord& out)
{
    return transact(Access::ReadOnly, [&](Session& s) {
        const auto rows = s.exec(S::retrieve_callreport, tenant, id);
        s.commit();
        if (rows.size() != 1)
            return R::DbError;
        out = CallReportRecord{id, db::text(rows[0][0]), db::number<std::uint16_t>(rows[0][1]), db::text(rows[0][2])};
        return R::Ok;
    });
}

R Persistence::updateCallReport(const std::string& tenant, const CallReportRecord& r)
{
    return write(S::update_callreport, tenant, r.id, r.name, r.type, r.argument);
}

R Persistence::deleteCallReport(const std::string& tenant, const std::string& id)
{
    return write(S::delete_callreport, tenant, id);
}

// --- Greetings ----------------------------------------------------------------------------

R Persistence::createGreeting(const std::string& tenant, const std::string& number, const std::string& name)
{
    return write(S::create_greeting, tenant, number, name, 0);
}

// The statement clears the current greeting before it marks the named one: a name the
// extension has no greeting of would leave none current, so that is refused undone.
R Persistence::updateGreeting(const std::string& tenant, const std::string& number, const std::string& name)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        return s.exec(S::update_greeting, tenant, number, name).affected_rows() == 0 ? R::NotFound : R::Ok;
    });
}

// The statement counts the current greetings left after its delete, so deleting the current
// greeting makes "Default" current again.
R Persistence::deleteGreeting(const std::string& tenant, const std::string& number, const std::string& name)
{
    return transact(Access::ReadWrite, [&](Session& s) {
        const auto rows = s.exec(S::delete_greeting, tenant, number, name);
        if (rows.size() == 1 && db::number<std::int64_t>(rows[0][0]) == 0)
            s.exec(S::update_greeting, tenant, number, "Default");
        return R::Ok;
    });
}

} // namespace Vantrel
