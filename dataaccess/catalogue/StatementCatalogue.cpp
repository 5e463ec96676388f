/*
 * Holds the PostgreSQL text of the data access statements in one compile-time table and hands out
 * one entry by its StatementId or the whole table. Parameters are bound by position, and paged
 * reads take the limit before the offset. Child rows find their parent through a subselect on its
 * name or number, so parents are written first: create_extension_number, then create_ext_general,
 * then create_ext_option. Several identifiers travel as one text joined by ";", which
 * string_to_array splits again, so none of them may contain that character.
 */
#include "dataaccess/catalogue/StatementCatalogue.hpp"

#include <iterator>

namespace Vantrel {

namespace {

// Indexed by StatementId: entry i carries identifier i (checked by the catalogue test).
// The pages of system numbers, transports, trunks, billing rates and call reports sort by a
// column that many rows share, and then by their key: rows that tie come in no fixed order,
// and pages read one by one would repeat some rows and never show others.
// Times are bound as 64-bit seconds so that calls after 2038 are stored.
constexpr Statement kStatements[] = {
    {StatementId::create_confserver, "create_confserver",
     "INSERT INTO conf_server(name, type, ipv4, ipv6, port, max_rooms, max_participants) VALUES($1::ch"
     "aracter varying, $2::smallint, $3::character varying, $4::character varying, $5::integer, $6::in"
     "teger, $7::integer);"},
    {StatementId::multi_retrieve_conf_server_name_by_name_asc, "multi_retrieve_conf_server_name_by_name_asc",
     "SELECT name FROM conf_server ORDER BY name ASC LIMIT $1::integer OFFSET $2::integer;"},
    {StatementId::retrieve_conf_server, "retrieve_conf_server",
     "SELECT type, ipv4, ipv6, port, max_rooms, max_participants FROM conf_server WHERE name = $1::cha"
     "racter varying LIMIT 1;"},
    {StatementId::retrieve_conf_server_room_number, "retrieve_conf_server_room_number",
     // The rooms placed on this server record, and those a destroyed server left at
     // its address (the gateway hands a server every stored room at its address when
     // it connects). A destroyed server's rooms elsewhere hold no place on a new
     // server that only shares its name.
     "SELECT COUNT(*) FROM conf_room r JOIN conf_server s ON s.name = $1::character varying WHERE r.id_"
     "confserver = s.id_confserver OR (r.id_confserver IS NULL AND r.server_port = s.port AND CASE WH"
     "EN s.ipv4 <> '' THEN r.server_ipv4 = s.ipv4 ELSE r.server_ipv6 = s.ipv6 END);"},
    {StatementId::update_confserver, "update_confserver",
     "UPDATE conf_server SET ipv4 = $2::character varying, ipv6 = $3::character varying, port = $4::in"
     "teger, max_rooms = $5::integer, max_participants = $6::integer WHERE name = $1::character varyin"
     "g;"},
    {StatementId::delete_confserver, "delete_confserver",
     "DELETE FROM conf_server WHERE name = $1::character varying;"},
    {StatementId::create_mediaserver, "create_mediaserver",
     "INSERT INTO media_server(name, type, enabled, ipv4, ipv6, port, max_concurrent) VALUES($1::chara"
     "cter varying, $2::smallint, $3::boolean, $4::character varying, $5::character varying, $6::integ"
     "er, $7::integer);"},
    {StatementId::multi_retrieve_media_server_name_by_name_asc, "multi_retrieve_media_server_name_by_name_asc",
     "SELECT name FROM media_server ORDER BY name ASC LIMIT $1::integer OFFSET $2::integer;"},
    {StatementId::multi_retrieve_media_server, "multi_retrieve_media_server",
     "SELECT name, type, enabled, ipv4, ipv6, port, max_concurrent FROM media_server ORDER BY name ASC"
     ";"},
    {StatementId::retrieve_media_server, "retrieve_media_server",
     "SELECT type, enabled, ipv4, ipv6, port, max_concurrent FROM media_server WHERE name = $1::charac"
     "ter varying;"},
    {StatementId::update_mediaserver, "update_mediaserver",
     "UPDATE media_server SET enabled = $2::boolean, ipv4 = $3::character varying, ipv6 = $4::characte"
     "r varying, port = $5::integer, max_concurrent = $6::integer WHERE name = $1::character varying;"},
    {StatementId::delete_mediaserver, "delete_mediaserver",
     "DELETE FROM media_server WHERE name = $1::character varying;"},
    {StatementId::create_acl, "create_acl",
     "INSERT INTO acl(addr_or_peer_name, transport, port) VALUES($1::character varying, $2::character "
     "varying, $3::integer);"},
    {StatementId::multi_retrieve_acl, "multi_retrieve_acl",
     "SELECT addr_or_peer_name, transport, port FROM acl ORDER BY transport ASC;"},
    {StatementId::delete_acl, "delete_acl",
     "DELETE FROM acl WHERE addr_or_peer_name = $1::character varying;"},
    {StatementId::create_tenant_main, "create_tenant_main",
     "INSERT INTO tenant(name, password, enabled, first_name, last_name, email, company_name, company_"
     "website, region, timezone, currency, time_unit) VALUES($1::character varying, $2::character vary"
     "ing, $3::boolean, $4::character varying, $5::character varying, $6::character varying, $7::chara"
     "cter varying, $8::character varying, $9::character varying, $10::character varying, $11::charact"
     "er varying, $12::integer);"},
    {StatementId::create_tenant_sub, "create_tenant_sub",
     "INSERT INTO tenant_option(id_tenant, name, mon_start, mon_end, tue_start, tue_end, wed_start, we"
     "d_end, thu_start, thu_end, fri_start, fri_end, sat_start, sat_end, sun_start, sun_end, max_exten"
     "sions, max_concurrent_calls, max_ringgroups, max_ivrs, max_call_queues, max_conf_rooms, smtp_ser"
     "ver, smtp_reply_addr, smtp_username, smtp_password, smtp_port, smtp_security_type, vm_enabled, v"
     "m_ext_id, vm_password, vm_min_valid_duration, vm_max_retain_duration, vm_quota, record_quota, re"
     "cord_max_retain_duration, callreport_quota, callreport_max_retain_duration, moh_ext_id, moh_pass"
     "word, moh_enable_music_on_hold, cdr_enabled, cdr_url, cdr_auth_method, cdr_username, cdr_passwor"
     "d, extension_password_changeable) VALUES((SELECT id_tenant FROM tenant WHERE name = $1::characte"
     "r varying), $1::character varying, $2::character varying, $3::character varying, $4::character v"
     "arying, $5::character varying, $6::character varying, $7::character varying, $8::character varyi"
     "ng, $9::character varying, $10::character varying, $11::character varying, $12::character varyin"
     "g, $13::character varying, $14::character varying, $15::character varying, $16::integer, $17::in"
     "teger, $18::integer, $19::integer, $20::integer, $21::integer,$22::character varying, $23::chara"
     "cter varying, $24::character varying, $25::character varying, $26::integer, $27::smallint, $28::"
     "boolean, $29::character varying, $30::character varying, $31::integer, $32::integer, $33::intege"
     "r, $34::integer, $35::integer, $36::integer, $37::integer, $38::character varying, $39::characte"
     "r varying, $40::boolean, $41::boolean, $42::character varying, $43::character varying, $44::char"
     "acter varying, $45::character varying, $46::boolean);"},
    {StatementId::multi_retrieve_tenant_id_by_id_asc, "multi_retrieve_tenant_id_by_id_asc",
     "SELECT name FROM tenant ORDER BY name ASC LIMIT $1::integer OFFSET $2::integer;"},
    {StatementId::multi_retrieve_tenant, "multi_retrieve_tenant",
     "SELECT general.name, general.password, general.domain, general.enabled, general.first_name, gene"
     "ral.last_name, general.email, general.company_name, general.company_website, general.region, gen"
     "eral.timezone, general.currency, general.time_unit, option.mon_start, option.mon_end, option.tue"
     "_start, option.tue_end, option.wed_start, option.wed_end, option.thu_start, option.thu_end, opti"
     "on.fri_start, option.fri_end, option.sat_start, option.sat_end, option.sun_start, option.sun_end"
     ", option.max_extensions, option.max_concurrent_calls, option.max_ringgroups, option.max_ivrs, op"
     "tion.max_call_queues, option.max_conf_rooms, option.smtp_server, option.smtp_reply_addr, option."
     "smtp_username, option.smtp_password, option.smtp_port, option.smtp_security_type, option.vm_enab"
     "led, option.vm_ext_id, option.vm_password, option.vm_min_valid_duration, option.vm_max_retain_du"
     "ration, option.vm_quota,option.record_quota, option.record_max_retain_duration, option.callrepor"
     "t_quota, option.callreport_max_retain_duration, option.moh_ext_id, option.moh_password, option.m"
     "oh_enable_music_on_hold, option.cdr_enabled, option.cdr_url, option.cdr_auth_method, option.cdr_"
     "username, option.cdr_password, option.extension_password_changeable FROM tenant general INNER JO"
     "IN tenant_option AS option ON option.id_tenant = general.id_tenant ORDER BY general.name ASC;"},
    {StatementId::retrieve_tenant, "retrieve_tenant",
     "SELECT general.password, general.domain, general.enabled, general.first_name, general.last_name,"
     " general.email, general.company_name, general.company_website, general.region, general.timezone,"
     " general.currency, general.time_unit, option.mon_start, option.mon_end, option.tue_start, option"
     ".tue_end, option.wed_start, option.wed_end, option.thu_start, option.thu_end, option.fri_start, "
     "option.fri_end, option.sat_start, option.sat_end, option.sun_start, option.sun_end, option.max_e"
     "xtensions, option.max_concurrent_calls, option.max_ringgroups, option.max_ivrs, option.max_call_"
     "queues, option.max_conf_rooms, option.smtp_server, option.smtp_reply_addr, option.smtp_username,"
     " option.smtp_password, option.smtp_port, option.smtp_security_type, option.vm_enabled, option.vm"
     "_ext_id, option.vm_password, option.vm_min_valid_duration, option.vm_max_retain_duration, option"
     ".vm_quota, option.record_quota, option.record_max_retain_duration, option.callreport_quota, opti"
     "on.callreport_max_retain_duration, option.moh_ext_id, option.moh_password, option.moh_enable_mus"
     "ic_on_hold, option.cdr_enabled, option.cdr_url, option.cdr_auth_method, option.cdr_username, opt"
     "ion.cdr_password, option.extension_password_changeable FROM tenant general INNER JOIN tenant_opt"
     "ion AS option ON option.id_tenant = general.id_tenant WHERE general.name = $1::character varying"
     " LIMIT 1;"},
    {StatementId::retrieve_tenant_by_domain, "retrieve_tenant_by_domain",
     "SELECT general.name, general.password, general.enabled, general.first_name, general.last_name, g"
     "eneral.email, general.company_name, general.company_website, general.region, general.timezone, g"
     "eneral.currency, general.time_unit, option.mon_start, option.mon_end, option.tue_start, option.t"
     "ue_end, option.wed_start, option.wed_end, option.thu_start, option.thu_end, option.fri_start, op"
     "tion.fri_end, option.sat_start, option.sat_end, option.sun_start, option.sun_end, option.max_ext"
     "ensions, option.max_concurrent_calls, option.max_ringgroups, option.max_ivrs, option.max_call_qu"
     "eues, option.max_conf_rooms, option.smtp_server, option.smtp_reply_addr, option.smtp_username, o"
     "ption.smtp_password, option.smtp_port, option.smtp_security_type, option.vm_enabled, option.vm_e"
     "xt_id, option.vm_password, option.vm_min_valid_duration, option.vm_max_retain_duration, option.v"
     "m_quota, option.record_quota, option.record_max_retain_duration, option.callreport_quota, option"
     ".callreport_max_retain_duration, option.moh_ext_id, option.moh_password, option.moh_enable_music"
     "_on_hold, option.cdr_enabled, option.cdr_url, option.cdr_auth_method, option.cdr_username, optio"
     "n.cdr_password, option.extension_password_changeable FROM tenant general INNER JOIN tenant_optio"
     "n AS option ON option.id_tenant = general.id_tenant WHERE general.domain = $1::character varying"
     " LIMIT 1;"},
    {StatementId::update_tenant_general, "update_tenant_general",
     "UPDATE tenant SET password = $2::character varying, enabled = $3::boolean, first_name = $4::char"
     "acter varying, last_name = $5::character varying, email = $6::character varying, company_name = "
     "$7::character varying, company_website = $8::character varying, region = $9::character varying, "
     "timezone = $10::character varying, currency = $11::character varying, time_unit = $12::integer W"
     "HERE name = $1::character varying;"},
    {StatementId::update_tenant_officehour, "update_tenant_officehour",
     "UPDATE tenant_option SET mon_start = $2::character varying, mon_end = $3::character varying, tue"
     "_start = $4::character varying, tue_end = $5::character varying, wed_start = $6::character varyi"
     "ng, wed_end = $7::character varying, thu_start = $8::character varying, thu_end = $9::character "
     "varying, fri_start = $10::character varying, fri_end = $11::character varying, sat_start = $12::"
     "character varying, sat_end = $13::character varying, sun_start = $14::character varying, sun_end"
     " = $15::character varying WHERE name = $1::character varying;"},
    {StatementId::update_tenant_capacity, "update_tenant_capacity",
     "UPDATE tenant_option SET max_extensions = $2::integer, max_concurrent_calls = $3::integer, max_r"
     "inggroups = $4::integer, max_ivrs = $5::integer, max_call_queues = $6::integer, max_conf_rooms ="
     " $7::integer WHERE name = $1::character varying;"},
    {StatementId::update_tenant_quota, "update_tenant_quota",
     "UPDATE tenant_option SET vm_quota = $2::integer, vm_max_retain_duration = $3::integer, record_qu"
     "ota = $4::integer, record_max_retain_duration = $5::integer, callreport_quota = $6::integer, cal"
     "lreport_max_retain_duration = $7::integer WHERE name = $1::character varying;"},
    {StatementId::update_tenant_mailserver, "update_tenant_mailserver",
     "UPDATE tenant_option SET smtp_server = $2::character varying, smtp_reply_addr = $3::character va"
     "rying, smtp_username = $4::character varying, smtp_password = $5::character varying, smtp_port ="
     " $6::integer, smtp_security_type = $7::smallint WHERE name = $1::character varying;"},
    {StatementId::update_tenant_voice_mail, "update_tenant_voice_mail",
     "UPDATE tenant_option SET vm_enabled = $2::boolean, vm_ext_id = $3::character varying, vm_passwor"
     "d = $4::character varying, vm_min_valid_duration = $5::integer, vm_max_retain_duration = $6::int"
     "eger, vm_quota = $7::integer WHERE name = $1::character varying;"},
    {StatementId::update_tenant_moh, "update_tenant_moh",
     "UPDATE tenant_option SET moh_ext_id = $2::character varying, moh_password = $3::character varyin"
     "g, moh_enable_music_on_hold = $4::boolean WHERE name = $1::character varying;"},
    {StatementId::update_tenant_cdr, "update_tenant_cdr",
     "UPDATE tenant_option SET cdr_enabled = $2::boolean, cdr_url = $3::character varying, cdr_auth_me"
     "thod = $4::character varying, cdr_username = $5::character varying, cdr_password = $6::character"
     " varying WHERE name = $1::character varying;"},
    {StatementId::update_tenant_domain, "update_tenant_domain",
     "UPDATE tenant SET domain = $2::character varying WHERE name = $1::character varying;"},
    {StatementId::update_tenant_setting, "update_tenant_setting",
     "UPDATE tenant_option SET extension_password_changeable = $2::boolean WHERE name = $1::character "
     "varying;"},
    {StatementId::retrieve_public_usage, "retrieve_public_usage",
     "SELECT (SELECT COUNT(*) FROM tenant) tenant_num, (SELECT COUNT(*) FROM conf_server) conf_num, (S"
     "ELECT COUNT(*) FROM media_server) media_num, (SELECT COUNT(*) FROM transport) transport_num, (SE"
     "LECT COUNT(*) FROM acl) acl_num;"},
    {StatementId::retrieve_private_usage, "retrieve_private_usage",
     "SELECT (SELECT COUNT(*) FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type = 1) no"
     "rmal_ext, (SELECT COUNT(*) FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type = 2)"
     " ring_group, (SELECT COUNT(*) FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type ="
     " 4) call_queue, (SELECT COUNT(*) FROM dn_ext WHERE tenant_id = $1::character varying AND ext_typ"
     "e = 5) conf_room, (SELECT COUNT(*) FROM dn_ext WHERE tenant_id = $1::character varying AND ext_t"
     "ype = 6) ivr, (SELECT COUNT(*) FROM extgrp WHERE tenant_id = $1::character varying) extgrp, (SEL"
     "ECT COUNT(*) FROM inbound_rule WHERE tenant_id = $1::character varying) inrule, (SELECT COUNT(*)"
     " FROM outbound_rule WHERE tenant_id = $1::character varying) outrule, (SELECT COUNT(*) FROM prov"
     "ider WHERE tenant_id = $1::character varying) provider, (SELECT COUNT(*) FROM tariff WHERE tenan"
     "t_id = $1::character varying) tariff, (SELECT COUNT(*) FROM blacklist WHERE tenant_id = $1::char"
     "acter varying) blacklist, (SELECT COUNT(*) FROM call_report WHERE tenant_id = $1::character vary"
     "ing) call_report, (SELECT COALESCE(SUM(calls), 0) FROM cdr_hour WHERE tenant_id = $1::c"
     "haracter varying) call_log;"},
    {StatementId::multi_retrieve_setting, "multi_retrieve_setting",
     "SELECT name, value FROM setting ORDER BY name ASC;"},
    {StatementId::update_setting, "update_setting",
     "UPDATE setting SET value = $2::character varying WHERE name = $1::character varying;"},
    {StatementId::create_transport, "create_transport",
     "INSERT INTO transport(protocol, port, tls_domain, private_key, private_key_pass, certificate, ro"
     "ot_certificate, verification, status) VALUES($1::character varying, $2::integer, $3::character v"
     "arying, $4::character varying, $5::character varying, $6::character varying, $7::character varyi"
     "ng, $8::character varying, $9::boolean);"},
    {StatementId::multi_retrieve_transport_compound_key_by_protocol_asc, "multi_retrieve_transport_compound_key_by_protocol_asc",
     "SELECT protocol, port FROM transport ORDER BY protocol ASC, port ASC LIMIT $1::integer OFFSET $2::i"
     "nteger;"},
    {StatementId::retrieve_transport, "retrieve_transport",
     "SELECT tls_domain, private_key, private_key_pass, certificate, root_certificate, verification, s"
     "tatus FROM transport WHERE protocol = $1::character varying AND port = $2::integer LIMIT 1;"},
    {StatementId::update_transport, "update_transport",
     "UPDATE transport SET tls_domain = $3::character varying, private_key = $4::character varying, pr"
     "ivate_key_pass = $5::character varying, certificate = $6::character varying, root_certificate = "
     "$7::character varying, verification = $8::character varying, status = $9::boolean WHERE protocol"
     " = $1::character varying AND port = $2::integer;"},
    {StatementId::delete_transport, "delete_transport",
     "DELETE FROM transport WHERE protocol = $1::character varying AND port = $2::integer;"},
    {StatementId::create_extension_number, "create_extension_number",
     "INSERT INTO dn_ext(id_tenant, tenant_id, ext_id, ext_type) VALUES((SELECT id_tenant FROM tenant "
     "WHERE name = $1::character varying), $1::character varying, $2::character varying, $3::integer);"},
    {StatementId::delete_extension_number, "delete_extension_number",
     "DELETE FROM dn_ext WHERE tenant_id = $1::character varying AND ext_id = $2::character varying;"},
    {StatementId::multi_retrieve_sysext_by_number_asc, "multi_retrieve_sysext_by_number_asc",
     "SELECT ext_id, ext_type FROM dn_ext where tenant_id = $1::character varying AND ext_type <> 1 AN"
     "D ext_type <> 100 ORDER BY ext_type ASC, ext_id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_ext_auth, "retrieve_ext_auth",
     "SELECT ext_id, ext_type, CASE ext_type WHEN 1 THEN(SELECT password FROM ext_general WHERE tenant"
     "_id = $1::character varying AND ext_id = $2::character varying) WHEN 2 THEN(NULL) WHEN 3 THEN(SE"
     "LECT vm_password FROM tenant_option WHERE name = $1::character varying) WHEN 4 THEN(SELECT passw"
     "ord FROM call_queue WHERE tenant_id = $1::character varying AND ext_id = $2::character varying) "
     "WHEN 5 THEN(SELECT password FROM conf_room WHERE tenant_id = $1::character varying AND ext_id = "
     "$2::character varying) WHEN 6 THEN(SELECT password FROM ivr WHERE tenant_id = $1::character vary"
     "ing AND ext_id = $2::character varying) WHEN 7 THEN(SELECT moh_password FROM tenant_option WHERE"
     " name = $1::character varying) END, CASE ext_type WHEN 1 THEN(SELECT enable_ext FROM ext_option "
     "WHERE tenant_id = $1::character varying AND ext_id = $2::character varying) ELSE (TRUE) END FROM"
     " dn_ext WHERE tenant_id = $1::character varying AND ext_id = $2::character varying;"},
    {StatementId::create_ext_general, "create_ext_general",
     "INSERT INTO ext_general(id_dnext, tenant_id, ext_id, password, access_password, first_name, last"
     "_name, gender, email, mobile_phone, work_phone, home_phone, twitter, facebook, linkedin, instagr"
     "am, description, balance) VALUES((SELECT id_dnext FROM dn_ext WHERE tenant_id = $1::character va"
     "rying AND ext_id = $2::character varying), $1::character varying, $2::character varying, $3::cha"
     "racter varying, $4::character varying, $5::character varying, $6::character varying, $7::charact"
     "er varying, $8::character varying, $9::character varying, $10::character varying, $11::character"
     " varying, $12::character varying, $13::character varying, $14::character varying, $15::character"
     " varying, $16::character varying, $17::numeric);"},
    {StatementId::create_ext_option, "create_ext_option",
     "INSERT INTO ext_option(id_extgeneral, tenant_id, ext_id, enable_ext, enable_record_calls, answer"
     "_timeout, outbound_call_number, office_hours_mode, mon_start, mon_end, tue_start, tue_end, wed_s"
     "tart, wed_end, thu_start, thu_end, fri_start, fri_end, sat_start, sat_end, sun_start, sun_end, e"
     "nable_vm, vm_prompt_lang, vm_enable_pin, vm_pin, vm_enable_play_callerid, vm_play_datetime_type)"
     "VALUES((SELECT id_extgeneral FROM ext_general WHERE tenant_id = $1::character varying AND ext_id"
     " = $2::character varying), $1::character varying, $2::character varying, $3::boolean, $4::boolea"
     "n, $5::integer, $6::character varying, $7::smallint, $8::character varying, $9::character varyin"
     "g, $10::character varying, $11::character varying, $12::character varying, $13::character varyin"
     "g, $14::character varying, $15::character varying, $16::character varying, $17::character varyin"
     "g, $18::character varying, $19::character varying, $20::character varying, $21::character varyin"
     "g, $22::boolean, $23::character varying, $24::boolean, $25::character varying, $26::boolean, $27"
     "::smallint)"},
    {StatementId::create_ext_internal_forward, "create_ext_internal_forward",
     "INSERT INTO ext_forward(id_extgeneral, tenant_id, ext_id, type, action, id_dnext, value) VALUES("
     "(SELECT id_extgeneral FROM ext_general WHERE tenant_id = $1::character varying AND ext_id = $2::"
     "character varying), $1::character varying, $2::character varying, $3::smallint, $4::smallint, (S"
     "ELECT id_dnext FROM dn_ext WHERE tenant_id = $1::character varying AND ext_id = $5::character va"
     "rying), $5::character varying);"},
    {StatementId::create_ext_external_forward, "create_ext_external_forward",
     "INSERT INTO ext_forward(id_extgeneral, tenant_id, ext_id, type, action, value) VALUES((SELECT id"
     "_extgeneral FROM ext_general WHERE tenant_id = $1::character varying AND ext_id = $2::character "
     "varying), $1::character varying, $2::character varying, $3::smallint, $4::smallint, $5::characte"
     "r varying);"},
    {StatementId::multi_retrieve_ext_number_by_number_asc, "multi_retrieve_ext_number_by_number_asc",
     "SELECT ext_id FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type = 1 ORDER BY ext_"
     "id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_ext, "retrieve_ext",
     "WITH prompt_refs(a, b) AS(SELECT array_to_string(array_agg(name), ';'), array_to_string(array_ag"
     "g(status), ';') FROM ext_prompt WHERE tenant_id = $1::character varying AND ext_id = $2::charact"
     "er varying) SELECT ext_general.password, ext_general.access_password, ext_general.first_name, ex"
     "t_general.last_name, ext_general.gender, ext_general.email, ext_general.mobile_phone, ext_genera"
     "l.work_phone, ext_general.home_phone, ext_general.twitter, ext_general.facebook, ext_general.lin"
     "kedin, ext_general.instagram, ext_general.description, ext_general.balance, ext_option.enable_ex"
     "t, ext_option.enable_record_calls, ext_option.answer_timeout, ext_option.outbound_call_number, e"
     "xt_option.office_hours_mode, ext_option.mon_start, ext_option.mon_end, ext_option.tue_start, ext"
     "_option.tue_end, ext_option.wed_start, ext_option.wed_end, ext_option.thu_start, ext_option.thu_"
     "end, ext_option.fri_start, ext_option.fri_end, ext_option.sat_start, ext_option.sat_end, ext_opt"
     "ion.sun_start, ext_option.sun_end, ext_option.enable_vm, ext_option.vm_prompt_lang, ext_option.v"
     "m_enable_pin, ext_option.vm_pin, ext_option.vm_enable_play_callerid, ext_option.vm_play_datetime"
     "_type, prompt_refs.a, prompt_refs.b, ext_forward.action, ext_forward.value FROM ext_general JOIN"
     " ext_option ON ext_option.id_extgeneral = ext_general.id_extgeneral JOIN ext_forward ON ext_forw"
     "ard.id_extgeneral = ext_general.id_extgeneral JOIN prompt_refs ON true WHERE ext_general.tenant_"
     "id = $1::character varying AND ext_general.ext_id = $2::character varying ORDER BY ext_forward.t"
     "ype ASC;"},
    {StatementId::multi_retrieve_ext_belong_extgrp, "multi_retrieve_ext_belong_extgrp",
     "WITH grp_ids AS(SELECT id_extgrp FROM extgrp_2_ext WHERE tenant_id = $1::character varying AND e"
     "xt_id = $2::character varying) SELECT grp_id, grp_name, enable_intercom, enable_external, enable"
     "_console_access FROM extgrp WHERE id_extgrp = ANY(SELECT grp_ids.id_extgrp FROM grp_ids) ORDER B"
     "Y grp_name ASC;"},
    {StatementId::multi_retrieve_ext_belong_ringgrp, "multi_retrieve_ext_belong_ringgrp",
     "WITH grp_refs AS(SELECT id_ringgrp FROM ringgrp_2_ext WHERE tenant_id = $1::character varying AN"
     "D ext_id = $2::character varying) SELECT ext_id, grp_name, ring_time, ring_strategy FROM ringgrp"
     " WHERE id_ringgrp = ANY(SELECT grp_refs.id_ringgrp FROM grp_refs) ORDER BY grp_name ASC;"},
    {StatementId::update_ext_general, "update_ext_general",
     "UPDATE ext_general SET password = $3::character varying, access_password = $4::character varying"
     ", first_name = $5::character varying, last_name = $6::character varying, gender = $7::character "
     "varying, email = $8::character varying, mobile_phone = $9::character varying, work_phone = $10::"
     "character varying, home_phone = $11::character varying, twitter = $12::character varying, facebo"
     "ok = $13::character varying, linkedin = $14::character varying, instagram = $15::character varyi"
     "ng, description = $16::character varying WHERE tenant_id = $1::character varying AND ext_id = $2"
     "::character varying;"},
    {StatementId::update_ext_option, "update_ext_option",
     "UPDATE ext_option SET enable_ext = $3::boolean, enable_record_calls = $4::boolean, answer_timeou"
     "t = $5::integer, outbound_call_number = $6::character varying WHERE tenant_id = $1::character va"
     "rying AND ext_id = $2::character varying;"},
    {StatementId::update_ext_internal_forward, "update_ext_internal_forward",
     "UPDATE ext_forward SET action = $4::smallint, id_dnext = (SELECT id_dnext FROM dn_ext WHERE tena"
     "nt_id = $1::character varying AND ext_id = $5::character varying), value = $5::character varying"
     " WHERE tenant_id = $1::character varying AND ext_id = $2::character varying AND type = $3::small"
     "int;"},
    {StatementId::update_ext_external_forward, "update_ext_external_forward",
     "UPDATE ext_forward SET action = $4::smallint, id_dnext = NULL, value = $5::character varying WHE"
     "RE tenant_id = $1::character varying AND ext_id = $2::character varying AND type = $3::smallint;"},
    {StatementId::update_ext_officehour, "update_ext_officehour",
     "UPDATE ext_option SET office_hours_mode = $3::smallint, mon_start = $4::character varying, mon_e"
     "nd = $5::character varying, tue_start = $6::character varying, tue_end = $7::character varying, "
     "wed_start = $8::character varying, wed_end = $9::character varying, thu_start = $10::character v"
     "arying, thu_end = $11::character varying, fri_start = $12::character varying, fri_end = $13::cha"
     "racter varying, sat_start = $14::character varying, sat_end = $15::character varying, sun_start "
     "= $16::character varying, sun_end = $17::character varying WHERE tenant_id = $1::character varyi"
     "ng AND ext_id = $2::character varying;"},
    {StatementId::update_ext_voicemail, "update_ext_voicemail",
     "UPDATE ext_option SET enable_vm = $3::boolean, vm_prompt_lang = $4::character varying, vm_enable"
     "_pin = $5::boolean, vm_pin = $6::character varying, vm_enable_play_callerid = $7::boolean, vm_pl"
     "ay_datetime_type = $8::smallint WHERE tenant_id = $1::character varying AND ext_id = $2::charact"
     "er varying;"},
    {StatementId::create_greeting, "create_greeting",
     "INSERT INTO ext_prompt(id_extgeneral, tenant_id, ext_id, name, status) VALUES((SELECT id_extgene"
     "ral FROM ext_general WHERE tenant_id = $1::character varying AND ext_id = $2::character varying)"
     ", $1::character varying, $2::character varying, $3::character varying, $4::smallint)"},
    {StatementId::update_greeting, "update_greeting",
     "WITH ignore_ref AS(UPDATE ext_prompt SET status = 0 WHERE tenant_id = $1::character varying AND "
     "ext_id = $2::character varying AND status = 1) UPDATE ext_prompt SET status = 1 WHERE tenant_id "
     "= $1::character varying AND ext_id = $2::character varying AND name = $3::character varying;"},
    {StatementId::delete_greeting, "delete_greeting",
     "WITH default_ref AS(DELETE FROM ext_prompt WHERE tenant_id = $1::character varying AND ext_id = "
     "$2::character varying AND name = $3::character varying RETURNING status) SELECT (SELECT count(*)"
     " FROM ext_prompt WHERE tenant_id = $1::character varying AND ext_id = $2::character varying AND "
     "status = 1) - (SELECT count(*) FROM default_ref WHERE status = 1);"},
    {StatementId::create_extgrp, "create_extgrp",
     "INSERT INTO extgrp(id_tenant, tenant_id, grp_id, grp_name, description, enable_intercom, enable_"
     "external, enable_console_access) VALUES((SELECT id_tenant FROM tenant WHERE name = $1::character"
     " varying), $1::character varying, $2::character varying, $3::character varying, $4::character va"
     "rying, $5::boolean, $6::boolean, $7::boolean);"},
    {StatementId::multi_retrieve_extgrp_id_by_id_asc, "multi_retrieve_extgrp_id_by_id_asc",
     "SELECT grp_id FROM extgrp WHERE tenant_id = $1::character varying ORDER BY grp_id ASC LIMIT $2::"
     "integer OFFSET $3::integer;"},
    {StatementId::retrieve_extgrp, "retrieve_extgrp",
     "SELECT grp_name, description, enable_intercom, enable_external, enable_console_access FROM extgr"
     "p WHERE tenant_id = $1::character varying AND grp_id = $2::character varying LIMIT 1;"},
    {StatementId::update_extgrp, "update_extgrp",
     "UPDATE extgrp SET grp_name = $3::character varying, description = $4::character varying, enable_"
     "intercom = $5::boolean, enable_external = $6::boolean, enable_console_access = $7::boolean WHERE"
     " tenant_id = $1::character varying AND grp_id = $2::character varying;"},
    {StatementId::delete_extgrp, "delete_extgrp",
     "DELETE FROM extgrp WHERE tenant_id = $1::character varying AND grp_id = $2::character varying;"},
    {StatementId::multi_create_extgrp2ext_fkc, "multi_create_extgrp2ext_fkc",
     "WITH grp_ref AS (SELECT id_extgrp FROM extgrp WHERE tenant_id = $1::character varying AND grp_id"
     " = $2::character varying), ext_refs AS(SELECT id_dnext, ext_id FROM dn_ext WHERE tenant_id = $1:"
     ":character varying AND ext_id = ANY(string_to_array($3::character varying, ';'))) INSERT INTO ex"
     "tgrp_2_ext(id_extgrp, id_dnext, tenant_id, grp_id, ext_id) SELECT id_extgrp, ext_refs.id_dnext, "
     "$1::character varying, $2::character varying, ext_refs.ext_id FROM grp_ref JOIN ext_refs ON true"
     ";"},
    {StatementId::multi_retrieve_extgrp2ext_fkc, "multi_retrieve_extgrp2ext_fkc",
     "SELECT ext_id FROM extgrp_2_ext WHERE tenant_id = $1::character varying AND grp_id = $2::charact"
     "er varying ORDER BY ext_id ASC;"},
    {StatementId::multi_retrieve_extgrp2ext_orphan_fkc, "multi_retrieve_extgrp2ext_orphan_fkc",
     "SELECT ext_id FROM extgrp_2_ext WHERE(tenant_id, ext_id) IN(SELECT tenant_id, ext_id FROM extgrp"
     "_2_ext GROUP BY tenant_id, ext_id having count(*) = 1) AND tenant_id = $1::character varying AND"
     " grp_id = $2::character varying AND ext_id = ANY(string_to_array($3::character varying, ';'));"},
    {StatementId::multi_retrieve_extgrp2ext_orphan_fkc_on_delete, "multi_retrieve_extgrp2ext_orphan_fkc_on_delete",
     "SELECT ext_id FROM extgrp_2_ext WHERE(tenant_id, ext_id) IN(SELECT tenant_id, ext_id FROM extgrp"
     "_2_ext GROUP BY tenant_id, ext_id having count(*) = 1) AND tenant_id = $1::character varying AND"
     " grp_id = $2::character varying;"},
    {StatementId::multi_delete_extgrp2ext_fkc, "multi_delete_extgrp2ext_fkc",
     "DELETE FROM extgrp_2_ext WHERE tenant_id = $1::character varying AND grp_id = $2::character vary"
     "ing AND ext_id = ANY(string_to_array($3::character varying, ';'));"},
    {StatementId::create_ringgrp, "create_ringgrp",
     "INSERT INTO ringgrp(id_tenant, id_dnext, tenant_id, ext_id, grp_name, enable_skip_busy_member, r"
     "ing_time, ring_strategy, dest_action, dest_action_value) VALUES((SELECT id_tenant FROM tenant WH"
     "ERE name = $1::character varying), (SELECT id_dnext FROM dn_ext WHERE tenant_id = $1::character "
     "varying AND ext_id = $2::character varying), $1::character varying, $2::character varying, $3::c"
     "haracter varying, $4::boolean, $5::integer, $6::smallint, $7::smallint, $8::character varying);"},
    {StatementId::multi_retrieve_ringgrp_ext_number_by_number_asc, "multi_retrieve_ringgrp_ext_number_by_number_asc",
     "SELECT ext_id FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type = 2 ORDER BY ext_"
     "id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::multi_retrieve_ringgrp, "multi_retrieve_ringgrp",
     "WITH except_refs(a) AS(SELECT ext_id FROM ringgrp WHERE tenant_id = $1::character varying EXCEPT"
     " SELECT ringgrp_ext_id FROM call_queue WHERE tenant_id = $1::character varying) SELECT ext_id, g"
     "rp_name, enable_skip_busy_member, ring_time, ring_strategy, dest_action, dest_action_value FROM "
     "ringgrp JOIN except_refs ON true WHERE tenant_id = $1::character varying AND ext_id IN(except_re"
     "fs.a) ORDER BY ext_id ASC;"},
    {StatementId::retrieve_ringgrp, "retrieve_ringgrp",
     "SELECT grp_name, enable_skip_busy_member, ring_time, ring_strategy, dest_action, dest_action_val"
     "ue FROM ringgrp WHERE tenant_id = $1::character varying AND ext_id = $2::character varying LIMIT"
     " 1;"},
    {StatementId::update_ringgrp, "update_ringgrp",
     "UPDATE ringgrp SET grp_name = $3::character varying, enable_skip_busy_member = $4::boolean, ring"
     "_time = $5::integer, ring_strategy = $6::smallint, dest_action = $7::smallint, dest_action_value"
     " = $8::character varying WHERE tenant_id = $1::character varying AND ext_id = $2::character vary"
     "ing;"},
    {StatementId::multi_create_ringgrp2ext_fkc, "multi_create_ringgrp2ext_fkc",
     "WITH grp_ref AS (SELECT id_ringgrp FROM ringgrp WHERE tenant_id = $1::character varying AND ext_"
     "id = $2::character varying), ext_refs AS(SELECT id_dnext, ext_id FROM dn_ext WHERE tenant_id = $"
     "1::character varying AND ext_id = ANY(string_to_array($3::character varying, ';'))) INSERT INTO "
     "ringgrp_2_ext(id_ringgrp, id_dnext, tenant_id, grp_ext_id, ext_id) SELECT id_ringgrp, ext_refs.i"
     "d_dnext, $1::character varying, $2::character varying, ext_refs.ext_id FROM grp_ref JOIN ext_ref"
     "s ON true;"},
    {StatementId::multi_retrieve_ringgrp2ext_fkc, "multi_retrieve_ringgrp2ext_fkc",
     "SELECT ext_id FROM ringgrp_2_ext WHERE tenant_id = $1::character varying AND grp_ext_id = $2::ch"
     "aracter varying ORDER BY ext_id ASC;"},
    {StatementId::multi_delete_ringgrp2ext_fkc, "multi_delete_ringgrp2ext_fkc",
     "DELETE FROM ringgrp_2_ext WHERE tenant_id = $1::character varying AND grp_ext_id = $2::character"
     " varying AND ext_id = ANY(string_to_array($3::character varying, ';'));"},
    {StatementId::create_callqueue, "create_callqueue",
     "INSERT INTO call_queue(id_dnext, tenant_id, ext_id, name, password, ringgrp_ext_id, music_on_hol"
     "d, enable_prompt, enable_full_intro, intro_prompt, max_wait_time, max_caller, enable_play_positi"
     "on, play_position_interval) VALUES((SELECT id_dnext FROM dn_ext WHERE tenant_id = $1::character "
     "varying AND ext_id = $2::character varying), $1::character varying, $2::character varying, $3::c"
     "haracter varying, $4::character varying, $5::character varying, $6::character varying, $7::boole"
     "an, $8::boolean, $9::character varying, $10::integer, $11::integer, $12::boolean, $13::integer);"},
    {StatementId::multi_retrieve_callqueue, "multi_retrieve_callqueue",
     "SELECT queue.ext_id, queue.name, queue.password, queue.music_on_hold, queue.enable_prompt, queue"
     ".enable_full_intro, queue.intro_prompt, queue.max_wait_time, queue.max_caller, queue.enable_play"
     "_position, queue.play_position_interval, ring.ext_id, ring.grp_name, ring.enable_skip_busy_membe"
     "r, ring.ring_time, ring.ring_strategy, ring.dest_action, ring.dest_action_value FROM call_queue "
     "queue INNER JOIN ringgrp AS ring ON ring.tenant_id = $1::character varying AND ring.ext_id = que"
     "ue.ringgrp_ext_id WHERE queue.tenant_id = $1::character varying ORDER BY queue.name ASC;"},
    {StatementId::retrieve_callqueue_ringgrp_extension_number, "retrieve_callqueue_ringgrp_extension_number",
     "SELECT ringgrp_ext_id FROM call_queue WHERE tenant_id = $1::character varying AND ext_id = $2::c"
     "haracter varying;"},
    {StatementId::multi_retrieve_callqueue_ext_number_by_number_asc, "multi_retrieve_callqueue_ext_number_by_number_asc",
     "SELECT ext_id FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type = 4 ORDER BY ext_"
     "id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_callqueue, "retrieve_callqueue",
     "SELECT queue.name, queue.password, queue.music_on_hold, queue.enable_prompt, queue.enable_full_i"
     "ntro, queue.intro_prompt, queue.max_wait_time, queue.max_caller, queue.enable_play_position, que"
     "ue.play_position_interval, ring.ext_id, ring.grp_name, ring.enable_skip_busy_member, ring.ring_t"
     "ime, ring.ring_strategy, ring.dest_action, ring.dest_action_value FROM call_queue queue INNER JO"
     "IN ringgrp AS ring ON ring.tenant_id = $1::character varying AND ring.ext_id = queue.ringgrp_ext"
     "_id WHERE queue.tenant_id = $1::character varying AND queue.ext_id = $2::character varying LIMIT"
     " 1;"},
    {StatementId::update_callqueue, "update_callqueue",
     "UPDATE call_queue SET name = $3::character varying, password = $4::character varying, music_on_h"
     "old = $5::character varying, enable_prompt = $6::boolean, enable_full_intro = $7::boolean, intro"
     "_prompt = $8::character varying, max_wait_time = $9::integer, max_caller = $10::integer, enable_"
     "play_position = $11::boolean, play_position_interval = $12::integer WHERE tenant_id = $1::charac"
     "ter varying AND ext_id = $2::character varying;"},
    {StatementId::create_ivr, "create_ivr",
     "INSERT INTO ivr(id_dnext, tenant_id, ext_id, name, password) VALUES((SELECT id_dnext FROM dn_ext"
     " WHERE tenant_id = $1::character varying AND ext_id = $2::character varying), $1::character vary"
     "ing, $2::character varying, $3::character varying, $4::character varying);"},
    {StatementId::multi_retrieve_ivr_ext_number_by_number_asc, "multi_retrieve_ivr_ext_number_by_number_asc",
     "SELECT ext_id FROM dn_ext WHERE tenant_id = $1::character varying AND ext_type = 6 ORDER BY ext_"
     "id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_ivr, "retrieve_ivr",
     "SELECT name, password FROM ivr WHERE tenant_id = $1::character varying AND ext_id = $2::characte"
     "r varying LIMIT 1;"},
    {StatementId::update_ivr, "update_ivr",
     "UPDATE ivr SET name = $3::character varying, password = $4::character varying WHERE tenant_id = "
     "$1::character varying AND ext_id = $2::character varying;"},
    {StatementId::create_conf_room, "create_conf_room",
     "INSERT INTO conf_room(id_dnext, id_confserver, tenant_id, ext_id, password, admin_pin, room_pin,"
     " mode, max_attendance, server_name, server_ipv4, server_ipv6, server_port, layout, bitrate, fram"
     "erate, resolution, enable_recording, language, subject) VALUES((SELECT id_dnext FROM dn_ext WHER"
     "E tenant_id = $1::character varying AND ext_id = $2::character varying), (SELECT id_confserver F"
     "ROM conf_server WHERE name = $8::character varying), $1::character varying, $2::character varyin"
     "g, $3::character varying, $4::character varying, $5::character varying, $6::smallint, $7::intege"
     "r, $8::character varying, $9::character varying, $10::character varying, $11::integer, $12::smal"
     "lint, $13::integer, $14::smallint, $15::smallint, $16::boolean, $17::character varying, $18::cha"
     "racter varying);"},
    {StatementId::multi_retrieve_conf_room_ext_number_by_number_asc, "multi_retrieve_conf_room_ext_number_by_number_asc",
     "SELECT ext_id FROM conf_room WHERE tenant_id = $1::character varying ORDER BY ext_id ASC LIMIT $"
     "2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_conf_room, "retrieve_conf_room",
     "SELECT password, admin_pin, room_pin, mode, max_attendance, server_name, server_ipv4, server_ipv"
     "6, server_port, layout, bitrate, framerate, resolution, enable_recording, language, subject FROM"
     " conf_room WHERE tenant_id = $1::character varying AND ext_id = $2::character varying LIMIT 1;"},
    {StatementId::update_conf_room, "update_conf_room",
     "UPDATE conf_room SET password = $3::character varying, admin_pin = $4::character varying, room_p"
     "in = $5::character varying, mode = $6::smallint, max_attendance = $7::integer, server_name = $8:"
     ":character varying, server_ipv4 = $9::character varying, server_ipv6 = $10::character varying, s"
     "erver_port = $11::integer, layout = $12::smallint, bitrate = $13::integer, framerate = $14::smal"
     "lint, resolution = $15::smallint, enable_recording = $16::boolean, language = $17::character var"
     "ying, subject = $18::character varying WHERE tenant_id = $1::character varying AND ext_id = $2::"
     "character varying;"},
    {StatementId::create_inboundrule, "create_inboundrule",
     "INSERT INTO inbound_rule(id_tenant, tenant_id, name, enabled, type, number_mask) VALUES((SELECT "
     "id_tenant FROM tenant WHERE name = $1::character varying), $1::character varying, $2::character "
     "varying, $3::boolean, $4::smallint, $5::character varying);"},
    {StatementId::multi_retrieve_inrule_name_by_name_asc, "multi_retrieve_inrule_name_by_name_asc",
     "SELECT name FROM inbound_rule WHERE tenant_id = $1::character varying ORDER BY name ASC LIMIT $2"
     "::integer OFFSET $3::integer;"},
    {StatementId::multi_retrieve_inrule, "multi_retrieve_inrule",
     "WITH forward_refs(a, b, c, d) AS(SELECT rule_name, array_to_string(array_agg(type), ';'), array_"
     "to_string(array_agg(action), ';'), array_to_string(array_agg(value), ';') FROM inbound_rule_forw"
     "ard WHERE tenant_id = $1::character varying GROUP BY rule_name), provider_refs(a, b) AS(SELECT r"
     "ule_name, array_to_string(array_agg(provider_id ORDER BY position, provider_id), ';') FROM inbound_rule_2_provider WHERE tenant"
     "_id = $1::character varying GROUP BY rule_name) SELECT name, enabled, type, number_mask, provide"
     "r_refs.b, forward_refs.b, forward_refs.c, forward_refs.d FROM inbound_rule JOIN forward_refs ON "
     "forward_refs.a = inbound_rule.name JOIN provider_refs ON provider_refs.a = inbound_rule.name WHE"
     "RE tenant_id = $1::character varying;"},
    {StatementId::retrieve_inrule, "retrieve_inrule",
     "WITH forward_refs(a, b, c) AS(SELECT array_to_string(array_agg(type), ';'), array_to_string(arra"
     "y_agg(action), ';'), array_to_string(array_agg(value), ';') FROM inbound_rule_forward WHERE tena"
     "nt_id = $1::character varying AND rule_name = $2::character varying), provider_refs(a) AS(SELECT"
     " array_to_string(array_agg(provider_id ORDER BY position, provider_id), ';') FROM inbound_rule_2_provider WHERE tenant_id = $1:"
     ":character varying AND rule_name = $2::character varying) SELECT enabled, type, number_mask, pro"
     "vider_refs.a, forward_refs.a, forward_refs.b, forward_refs.c FROM inbound_rule JOIN forward_refs"
     " ON true JOIN provider_refs ON true WHERE tenant_id = $1::character varying AND name = $2::chara"
     "cter varying;"},
    {StatementId::update_inboundrule, "update_inboundrule",
     "UPDATE inbound_rule SET enabled = $3::boolean, type = $4::smallint, number_mask = $5::character "
     "varying WHERE tenant_id = $1::character varying AND name = $2::character varying;"},
    {StatementId::delete_inrule, "delete_inrule",
     "DELETE FROM inbound_rule WHERE tenant_id = $1::character varying AND name = $2::character varyin"
     "g;"},
    {StatementId::create_inrule_internal_forward, "create_inrule_internal_forward",
     "INSERT INTO inbound_rule_forward(id_inboundrule, id_dnext, tenant_id, rule_name, type, action, v"
     "alue) VALUES((SELECT id_inboundrule FROM inbound_rule WHERE tenant_id = $1::character varying AN"
     "D name = $2::character varying), (SELECT id_dnext FROM dn_ext WHERE tenant_id = $1::character va"
     "rying AND ext_id = $5::character varying), $1::character varying, $2::character varying, $3::sma"
     "llint, $4::smallint, $5::character varying);"},
    {StatementId::create_inrule_external_forward, "create_inrule_external_forward",
     "INSERT INTO inbound_rule_forward(id_inboundrule, tenant_id, rule_name, type, action, value) VALU"
     "ES((SELECT id_inboundrule FROM inbound_rule WHERE tenant_id = $1::character varying AND name = $"
     "2::character varying), $1::character varying, $2::character varying, $3::smallint, $4::smallint,"
     " $5::character varying);"},
    {StatementId::update_inrule_internal_forward, "update_inrule_internal_forward",
     "UPDATE inbound_rule_forward SET id_dnext = (SELECT id_dnext FROM dn_ext WHERE tenant_id = $1::ch"
     "aracter varying AND ext_id = $5::character varying), action = $4::smallint, value = $5::characte"
     "r varying WHERE tenant_id = $1::character varying AND rule_name = $2::character varying AND type"
     " = $3::smallint"},
    {StatementId::update_inrule_external_forward, "update_inrule_external_forward",
     "UPDATE inbound_rule_forward SET id_dnext = NULL, action = $4::smallint, value = $5::character va"
     "rying WHERE tenant_id = $1::character varying AND rule_name = $2::character varying AND type = $"
     "3::smallint"},
    {StatementId::multi_create_inrule2provider_fkc, "multi_create_inrule2provider_fkc",
     "WITH rule_ref AS (SELECT id_inboundrule FROM inbound_rule WHERE tenant_id = $1::character varying AND name = "
     "$2::character varying), provider_refs AS (SELECT id_provider, provider_id, min(l.n) AS n FROM provider JOIN "
     "unnest(string_to_array($3::character varying, ';')) WITH ORDINALITY AS l(id, n) ON l.id = provider_id WHERE "
     "tenant_id = $1::character varying OR (tenant_id = 'admin' AND is_global) GROUP BY id_provider, provider_id) "
     "INSERT INTO inbound_rule_2_provider(id_inboundrule, id_provider, tenant_id, rule_name, provider_id, position) "
     "SELECT rule_ref.id_inboundrule, provider_refs.id_provider, $1::character varying, $2::character varying, "
     "provider_refs.provider_id, provider_refs.n FROM rule_ref JOIN provider_refs ON true;"},
    {StatementId::multi_retrieve_inrule2provider_fkc, "multi_retrieve_inrule2provider_fkc",
     "SELECT provider_id FROM inbound_rule_2_provider WHERE tenant_id = $1::character varying AND rule"
     "_name = $2::character varying ORDER BY provider_id ASC;"},
    {StatementId::multi_delete_inrule2provider_fkc, "multi_delete_inrule2provider_fkc",
     "DELETE FROM inbound_rule_2_provider WHERE tenant_id = $1::character varying AND rule_name = $2::"
     "character varying AND provider_id = ANY(string_to_array($3::character varying, ';'));"},
    {StatementId::update_inrule2provider_order, "update_inrule2provider_order",
     "UPDATE inbound_rule_2_provider SET position = l.n FROM (SELECT id, min(n) AS n FROM unnest(string_to_array("
     "$3::character varying, ';')) WITH ORDINALITY AS u(id, n) GROUP BY id) AS l WHERE tenant_id = $1::character "
     "varying AND rule_name = $2::character varying AND provider_id = l.id;"},
    {StatementId::create_outrule, "create_outrule",
     "INSERT INTO outbound_rule(id_tenant, tenant_id, name, enabled, number_prefix, number_length, ext"
     "_wildcard, route_provider_1, route_strip_digits_1, route_prepend_1, route_provider_2, route_stri"
     "p_digits_2, route_prepend_2, route_provider_3, route_strip_digits_3, route_prepend_3) VALUES((SE"
     "LECT id_tenant FROM tenant WHERE name = $1::character varying), $1::character varying, $2::chara"
     "cter varying, $3::boolean, $4::character varying, $5::integer, $6::character varying, $7::charac"
     "ter varying, $8::integer, $9::character varying, $10::character varying, $11::integer, $12::char"
     "acter varying, $13::character varying, $14::integer, $15::character varying);"},
    {StatementId::multi_retrieve_outrule_name_by_name_asc, "multi_retrieve_outrule_name_by_name_asc",
     "SELECT name FROM outbound_rule WHERE tenant_id = $1::character varying ORDER BY name ASC LIMIT $"
     "2::integer OFFSET $3::integer;"},
    {StatementId::multi_retrieve_outrule, "multi_retrieve_outrule",
     "WITH extgrp_refs(a, b) AS(SELECT rule_name, array_to_string(array_agg(grp_id), ';') FROM outboun"
     "d_rule_2_extgrp WHERE tenant_id = $1::character varying GROUP BY rule_name) SELECT name, enabled"
     ", number_prefix, number_length, ext_wildcard, route_provider_1, route_strip_digits_1, route_prep"
     "end_1, route_provider_2, route_strip_digits_2, route_prepend_2, route_provider_3, route_strip_di"
     "gits_3, route_prepend_3, extgrp_refs.b FROM outbound_rule LEFT JOIN extgrp_refs ON extgrp_refs.a"
     " = outbound_rule.name WHERE tenant_id = $1::character varying;"},
    {StatementId::retrieve_outrule, "retrieve_outrule",
     "WITH extgrp_refs(a) AS(SELECT array_to_string(array_agg(grp_id), ';') FROM outbound_rule_2_extgr"
     "p WHERE tenant_id = $1::character varying AND rule_name = $2::character varying) SELECT enabled,"
     " number_prefix, number_length, ext_wildcard, route_provider_1, route_strip_digits_1, route_prepe"
     "nd_1, route_provider_2, route_strip_digits_2, route_prepend_2, route_provider_3, route_strip_dig"
     "its_3, route_prepend_3, extgrp_refs.a FROM outbound_rule LEFT JOIN extgrp_refs ON true WHERE ten"
     "ant_id = $1::character varying AND name = $2::character varying LIMIT 1;"},
    {StatementId::update_outboundrule, "update_outboundrule",
     "UPDATE outbound_rule SET enabled = $3::boolean, number_prefix = $4::character varying, number_le"
     "ngth = $5::integer, ext_wildcard = $6::character varying, route_provider_1 = $7::character varyi"
     "ng, route_strip_digits_1 = $8::integer, route_prepend_1 = $9::character varying, route_provider_"
     "2 = $10::character varying, route_strip_digits_2 = $11::integer, route_prepend_2 = $12::characte"
     "r varying, route_provider_3 = $13::character varying, route_strip_digits_3 = $14::integer, route"
     "_prepend_3 = $15::character varying WHERE tenant_id = $1::character varying AND name = $2::chara"
     "cter varying;"},
    {StatementId::delete_outrule, "delete_outrule",
     "DELETE FROM outbound_rule WHERE tenant_id = $1::character varying AND name = $2::character varyi"
     "ng;"},
    {StatementId::multi_create_outrule2extgrp_fkc, "multi_create_outrule2extgrp_fkc",
     "WITH rule_ref AS (SELECT id_outboundrule FROM outbound_rule WHERE tenant_id = $1::character vary"
     "ing AND name = $2::character varying), extgrp_refs AS(SELECT id_extgrp, grp_id FROM extgrp WHERE"
     " tenant_id = $1::character varying AND grp_id = ANY(string_to_array($3::character varying, ';'))"
     ") INSERT INTO outbound_rule_2_extgrp(id_outboundrule, id_extgrp, tenant_id, rule_name, grp_id) S"
     "ELECT id_outboundrule, extgrp_refs.id_extgrp, $1::character varying, $2::character varying, extg"
     "rp_refs.grp_id FROM rule_ref JOIN extgrp_refs ON true;"},
    {StatementId::multi_retrieve_outrule2extgrp_fkc, "multi_retrieve_outrule2extgrp_fkc",
     "SELECT grp_id FROM outbound_rule_2_extgrp WHERE tenant_id = $1::character varying AND rule_name "
     "= $2::character varying ORDER BY grp_id ASC;"},
    {StatementId::multi_delete_outrule2extgrp_fkc, "multi_delete_outrule2extgrp_fkc",
     "DELETE FROM outbound_rule_2_extgrp WHERE tenant_id = $1::character varying AND rule_name = $2::c"
     "haracter varying AND grp_id = ANY(string_to_array($3::character varying, ';'));"},
    {StatementId::multi_retrieve_all_inrule_mask, "multi_retrieve_all_inrule_mask",
     "SELECT tenant_id, name, number_mask FROM inbound_rule;"},
    {StatementId::create_provider, "create_provider",
     "INSERT INTO provider(id_tenant, provider_id, tenant_id, name, auth_id, hostname, port, register_"
     "expiry, password, max_concurrent_calls, outbound_server, outbound_server_port, country, brand, w"
     "ebsite, require_register, is_in_lan, is_global) VALUES((SELECT id_tenant FROM tenant WHERE name "
     "= $2::character varying), $1::character varying, $2::character varying, $3::character varying, $"
     "4::character varying, $5::character varying, $6::integer, $7::integer, $8::character varying, $9"
     "::integer, $10::character varying, $11::integer, $12::character varying, $13::character varying,"
     " $14::character varying, $15::boolean, $16::boolean, $17::boolean);"},
    {StatementId::multi_retrieve_provider_id, "multi_retrieve_provider_id",
     "SELECT provider_id FROM provider WHERE tenant_id = $1::character varying ORDER BY name ASC, prov"
     "ider_id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::multi_retrieve_all_provider, "multi_retrieve_all_provider",
     "WITH inparam_refs(a, b, c, d) AS(SELECT tenant_id, provider_id, array_to_string(array_agg(variab"
     "le), ';'), array_to_string(array_agg(field), ';') FROM provider_inparam GROUP BY tenant_id, prov"
     "ider_id), outparam_refs(a, b, c, d, e) AS(SELECT tenant_id, provider_id, array_to_string(array_a"
     "gg(field), ';'), array_to_string(array_agg(variable), ';'), array_to_string(array_agg(custom_val"
     "ue), ';') FROM provider_outparam GROUP BY tenant_id, provider_id) SELECT provider_id, name, auth"
     "_id, hostname, port, register_expiry, password, max_concurrent_calls, outbound_server, outbound_"
     "server_port, country, brand, website, require_register, is_in_lan, is_global, inparam_refs.c, in"
     "param_refs.d, outparam_refs.c, outparam_refs.d, outparam_refs.e FROM provider JOIN inparam_refs "
     "ON inparam_refs.a = provider.tenant_id AND inparam_refs.b = provider.provider_id JOIN outparam_r"
     "efs ON outparam_refs.a = provider.tenant_id AND outparam_refs.b = provider.provider_id ORDER BY "
     "provider.tenant_id, provider.provider_id ASC;"},
    {StatementId::multi_retrieve_all_tenant_provider, "multi_retrieve_all_tenant_provider",
     "WITH inparam_refs(a, b, c) AS(SELECT provider_id, array_to_string(array_agg(variable), ';'), arr"
     "ay_to_string(array_agg(field), ';') FROM provider_inparam WHERE tenant_id = $1::character varyin"
     "g GROUP BY provider_id ), outparam_refs(a, b, c, d) AS(SELECT provider_id, array_to_string(array"
     "_agg(field), ';'), array_to_string(array_agg(variable), ';'), array_to_string(array_agg(custom_v"
     "alue), ';') FROM provider_outparam WHERE tenant_id = $1::character varying GROUP BY provider_id)"
     " SELECT provider_id, name, auth_id, hostname, port, register_expiry, password, max_concurrent_ca"
     "lls, outbound_server, outbound_server_port, country, brand, website, require_register, is_in_lan"
     ", is_global, inparam_refs.b, inparam_refs.c, outparam_refs.b, outparam_refs.c, outparam_refs.d F"
     "ROM provider JOIN inparam_refs ON inparam_refs.a = provider.provider_id JOIN outparam_refs ON ou"
     "tparam_refs.a = provider.provider_id WHERE tenant_id = $1::character varying ORDER BY provider.p"
     "rovider_id asc;"},
    {StatementId::retrieve_provider, "retrieve_provider",
     "WITH inparam_refs(a, b) AS(SELECT array_to_string(array_agg(variable), ';'), array_to_string(arr"
     "ay_agg(field), ';') FROM provider_inparam WHERE provider_id = $1::character varying), outparam_r"
     "efs(a, b, c) AS(SELECT array_to_string(array_agg(field), ';'), array_to_string(array_agg(variabl"
     "e), ';'), array_to_string(array_agg(custom_value), ';') FROM provider_outparam WHERE provider_id"
     " = $1::character varying) SELECT name, auth_id, hostname, port, register_expiry, password, max_c"
     "oncurrent_calls, outbound_server, outbound_server_port, country, brand, website, require_registe"
     "r, is_in_lan, is_global, inparam_refs.a, inparam_refs.b, outparam_refs.a, outparam_refs.b, outpa"
     "ram_refs.c FROM provider JOIN inparam_refs ON TRUE JOIN outparam_refs ON TRUE WHERE provider_id "
     "= $1::character varying;"},
    {StatementId::retrieve_provider_id_by_auth_hostname, "retrieve_provider_id_by_auth_hostname",
     "SELECT provider_id FROM provider WHERE auth_id = $1::character varying AND hostname = $2::charac"
     "ter varying;"},
    {StatementId::retrieve_provider_tenant_id, "retrieve_provider_tenant_id",
     "SELECT tenant_id FROM provider WHERE auth_id = $1::character varying AND hostname = $2::characte"
     "r varying;"},
    {StatementId::retrieve_provider_belong_tenant_id_by_provider_id, "retrieve_provider_belong_tenant_id_by_provider_id",
     "SELECT tenant_id FROM provider WHERE provider_id = $1::character varying;"},
    {StatementId::update_provider, "update_provider",
     "UPDATE provider SET name = $2::character varying, auth_id = $3::character varying, hostname = $4"
     "::character varying, port = $5::integer, register_expiry = $6::integer, password = $7::character"
     " varying, max_concurrent_calls = $8::integer,outbound_server = $9::character varying, outbound_s"
     "erver_port = $10::integer, country = $11::character varying, brand = $12::character varying, web"
     "site = $13::character varying, require_register = $14::boolean, is_in_lan = $15::boolean, is_glo"
     "bal = $16::boolean WHERE provider_id = $1::character varying;"},
    {StatementId::delete_provider, "delete_provider",
     "DELETE FROM provider WHERE provider_id = $1::character varying;"},
    {StatementId::multi_create_provider_inparam, "multi_create_provider_inparam",
     "INSERT INTO provider_inparam(id_provider, tenant_id, provider_id, variable, field) SELECT(SELECT"
     " id_provider FROM provider WHERE tenant_id = $1::character varying AND provider_id = $2::charact"
     "er varying), $1::character varying, $2::character varying, unnest(ARRAY[1, 2, 3, 4, 5, 6]) varia"
     "bles, unnest(string_to_array($3::character varying, ';')) fields;"},
    {StatementId::multi_create_provider_outparam, "multi_create_provider_outparam",
     "INSERT INTO provider_outparam(id_provider, tenant_id, provider_id, field, variable, custom_value"
     ") SELECT(SELECT id_provider FROM provider WHERE tenant_id = $1::character varying AND provider_i"
     "d = $2::character varying), $1::character varying, $2::character varying, unnest(ARRAY[1, 2, 3, "
     "4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]) fields, unnest(string_to_array($3"
     "::character varying, ';')) variables, unnest(string_to_array($4::character varying, ';')) custom"
     "_values;"},
    {StatementId::update_provider_inparam, "update_provider_inparam",
     "UPDATE provider_inparam SET field = $3::character varying WHERE provider_id = $1::character vary"
     "ing AND variable = $2::smallint;"},
    {StatementId::update_provider_outparam, "update_provider_outparam",
     "UPDATE provider_outparam SET variable = $3::character varying, custom_value = $4::character vary"
     "ing WHERE provider_id = $1::character varying AND field = $2::smallint;"},
    {StatementId::create_tariff, "create_tariff",
     "INSERT INTO tariff(id_tenant, tenant_id, prefix, description, in_rate, out_rate) VALUES((SELECT "
     "id_tenant FROM tenant WHERE name = $1::character varying), $1::character varying, $2::character "
     "varying, $3::character varying, $4::numeric, $5::numeric);"},
    {StatementId::multi_retrieve_tariff_prefix_by_name_asc, "multi_retrieve_tariff_prefix_by_name_asc",
     "SELECT prefix FROM tariff WHERE tenant_id = $1::character varying ORDER BY description ASC, pref"
     "ix ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_tariff, "retrieve_tariff",
     "SELECT description, in_rate, out_rate FROM tariff WHERE tenant_id = $1::character varying AND pr"
     "efix = $2::character varying LIMIT 1;"},
    {StatementId::multi_retrieve_all_tariff, "multi_retrieve_all_tariff",
     "SELECT prefix, description, in_rate, out_rate FROM tariff WHERE tenant_id = $1::character varyin"
     "g ORDER BY prefix ASC;"},
    {StatementId::update_tariff, "update_tariff",
     "UPDATE tariff SET description = $3::character varying, in_rate = $4::numeric, out_rate = $5::num"
     "eric WHERE tenant_id = $1::character varying AND prefix = $2::character varying;"},
    {StatementId::delete_tariff, "delete_tariff",
     "DELETE FROM tariff WHERE tenant_id = $1::character varying AND prefix = $2::character varying;"},
    {StatementId::delete_all_tariffs, "delete_all_tariffs",
     "DELETE FROM tariff WHERE tenant_id = $1::character varying;"},
    {StatementId::create_blacklist, "create_blacklist",
     "INSERT INTO blacklist(id_tenant, tenant_id, ext_id, description) VALUES(((SELECT id_tenant FROM "
     "tenant WHERE name = $1::character varying)), $1::character varying, $2::character varying, $3::c"
     "haracter varying);"},
    {StatementId::multi_retrieve_blacklist_ext_number_by_ext_number_asc, "multi_retrieve_blacklist_ext_number_by_ext_number_asc",
     "SELECT ext_id FROM blacklist WHERE tenant_id = $1::character varying ORDER BY ext_id ASC LIMIT $"
     "2::integer OFFSET $3::integer;"},
    {StatementId::multi_retrieve_blacklist, "multi_retrieve_blacklist",
     "SELECT ext_id, description FROM blacklist WHERE tenant_id = $1::character varying ORDER BY ext_i"
     "d ASC;"},
    {StatementId::retrieve_blacklist, "retrieve_blacklist",
     "SELECT description FROM blacklist WHERE tenant_id = $1::character varying AND ext_id = $2::chara"
     "cter varying LIMIT 1;"},
    {StatementId::delete_blacklist, "delete_blacklist",
     "DELETE FROM blacklist WHERE tenant_id = $1::character varying AND ext_id = $2::character varying"
     ";"},
    {StatementId::create_cdr_detail, "create_cdr_detail",
     "INSERT INTO cdr_detail(tenant_id, call_id, caller, callee, caller_domain, callee_domain, caller_"
     "type, callee_type, start_time, answer_time, end_time, duration, fail_code, end_reason, final_des"
     "t, ring_time, call_prefix, rate_value, cost, direction, trunk_name, time_unit) VALUES($1::charac"
     "ter varying, $2::character varying, $3::character varying, $4::character varying, $5::character "
     "varying, $6::character varying, $7::integer, $8::integer, to_timestamp($9::bigint) AT TIME ZONE "
     "'UTC', CASE $10::bigint WHEN 0 THEN NULL ELSE to_timestamp($10::bigint) AT TIME ZONE 'UTC' END, "
     "to_timestamp($11::bigint) AT TIME ZONE 'UTC', $12::integer, $13::integer, $14::smallint, $15::ch"
     "aracter varying, $16::integer, $17::character varying, $18::numeric, $19::numeric, $20::characte"
     "r varying, $21::character varying, $22::integer)"},
    {StatementId::create_cdr_target, "create_cdr_target",
     "INSERT INTO cdr_target(tenant_id, call_id, destination, status, add_time, answer_time, end_time,"
     " duration, fail_code, end_reason, ring_time) VALUES($1::character varying, $2::character varying"
     ", $3::character varying, $4::smallint, to_timestamp($5::bigint) AT TIME ZONE 'UTC', CASE $6::big"
     "int WHEN 0 THEN NULL ELSE to_timestamp($6::bigint) AT TIME ZONE 'UTC' END, to_timestamp($7::bigi"
     "nt) AT TIME ZONE 'UTC', $8::integer, $9::integer, $10::smallint, $11::integer)"},
    {StatementId::list_cdr_page_by_time_desc, "list_cdr_page_by_time_desc",
     "WITH anchor AS (SELECT hour + interval '1 hour' AS before, ($3::integer - (through - calls))::bi"
     "gint AS skip FROM (SELECT hour, calls, sum(calls) OVER (ORDER BY hour DESC) AS through FROM cdr_"
     "hour WHERE tenant_id = $1::character varying) hours WHERE through > $3::integer ORDER BY hour DE"
     "SC LIMIT 1) SELECT d.call_id, d.caller, d.callee, EXTRACT(EPOCH FROM d.start_time), EXTRACT(EPOC"
     "H FROM d.answer_time), EXTRACT(EPOCH FROM d.end_time), d.duration, d.call_prefix, d.rate_value, "
     "d.cost FROM (SELECT call_id, start_time FROM cdr_detail WHERE tenant_id = $1::character varying "
     "AND start_time < (SELECT before FROM anchor) ORDER BY start_time DESC, call_id DESC LIMIT $2::in"
     "teger OFFSET (SELECT skip FROM anchor)) page JOIN cdr_detail d ON d.tenant_id = $1::character va"
     "rying AND d.call_id = page.call_id ORDER BY page.start_time DESC, page.call_id DESC;"},
    {StatementId::list_extension_cdr_page_by_time_desc, "list_extension_cdr_page_by_time_desc",
     "SELECT d.call_id, d.caller, d.callee, EXTRACT(EPOCH FROM d.start_time), EXTRACT(EPOCH FROM d.ans"
     "wer_time), EXTRACT(EPOCH FROM d.end_time), d.duration, d.call_prefix, d.rate_value, d.cost FROM "
     "(SELECT call_id, start_time FROM ((SELECT call_id, start_time FROM cdr_detail WHERE tenant_id = "
     "$1::character varying AND caller = $2::character varying ORDER BY start_time DESC, call_id DESC "
     "LIMIT $3::bigint + $4::bigint) UNION (SELECT call_id, start_time FROM cdr_detail WHERE tenant_"
     "id = $1::character varying AND callee = $2::character varying ORDER BY start_time DESC, call_id "
     "DESC LIMIT $3::bigint + $4::bigint)) mine ORDER BY start_time DESC, call_id DESC LIMIT $3::int"
     "eger OFFSET $4::integer) page JOIN cdr_detail d ON d.tenant_id = $1::character varying AND d.cal"
     "l_id = page.call_id ORDER BY page.start_time DESC, page.call_id DESC;"},
    {StatementId::get_extension_cdr_number, "get_extension_cdr_number",
     "SELECT COUNT(*) FROM cdr_detail WHERE tenant_id = $1::character varying AND (caller = $2::charac"
     "ter varying OR callee = $2::character varying);"},
    {StatementId::retrieve_cdr, "retrieve_cdr",
     "SELECT detail.call_id, detail.caller, detail.callee, detail.caller_domain, detail.callee_domain,"
     " detail.caller_type, detail.callee_type, EXTRACT(EPOCH FROM detail.start_time), EXTRACT(EPOCH FR"
     "OM detail.answer_time), EXTRACT(EPOCH FROM detail.end_time), detail.duration, detail.fail_code, "
     "detail.end_reason, detail.final_dest, detail.ring_time, detail.call_prefix, detail.rate_value, d"
     "etail.cost, detail.direction, detail.trunk_name, detail.time_unit,target.destination, target.sta"
     "tus, EXTRACT(EPOCH from target.add_time), EXTRACT(EPOCH FROM target.answer_time), EXTRACT(EPOCH "
     "FROM target.end_time), target.duration, target.fail_code, target.end_reason, target.ring_time FR"
     "OM cdr_detail detail LEFT JOIN cdr_target target ON target.tenant_id = detail.tenant_id AND targ"
     "et.call_id = detail.call_id WHERE detail.tenant_id = $1::character varying AND detail.call_id = "
     "$2::character varying;"},
    {StatementId::create_callreport, "create_callreport",
     "INSERT INTO call_report(id_tenant, tenant_id, report_id, name, type, argument) VALUES((SELECT id"
     "_tenant FROM tenant WHERE name = $1::character varying), $1::character varying, $2::character va"
     "rying, $3::character varying, $4::smallint, $5::json);"},
    {StatementId::multi_retrieve_call_report_id_by_name_asc, "multi_retrieve_call_report_id_by_name_asc",
     "SELECT report_id FROM call_report WHERE tenant_id = $1::character varying ORDER BY name ASC, rep"
     "ort_id ASC LIMIT $2::integer OFFSET $3::integer;"},
    {StatementId::retrieve_callreport, "retrieve_callreport",
     "SELECT name, type, argument FROM call_report WHERE tenant_id = $1::character varying AND report_"
     "id = $2::character varying;"},
    {StatementId::update_callreport, "update_callreport",
     "UPDATE call_report SET name = $3::character varying, type = $4::smallint, argument = $5::json WH"
     "ERE tenant_id = $1::character varying AND report_id = $2::character varying;"},
    {StatementId::delete_callreport, "delete_callreport",
     "DELETE FROM call_report WHERE tenant_id = $1::character varying AND report_id = $2::character va"
     "rying;"},
    {StatementId::create_mail, "create_mail",
     "INSERT INTO voicemail(id_tenant, tenant_id, receiver_ext_id, sender_ext_id, unique_id, sender_do"
     "main, status, post_time) VALUES((SELECT id_tenant FROM tenant WHERE name = $1::character varying"
     "), $1::character varying, $2::character varying, $3::character varying, $4::character varying, $"
     "5::character varying, $6::smallint, to_timestamp($7::bigint) AT TIME ZONE 'UTC');"},
    {StatementId::multi_retrieve_mail, "multi_retrieve_mail",
     "SELECT receiver_ext_id, sender_ext_id, unique_id, sender_domain, status, EXTRACT(EPOCH FROM post"
     "_time) FROM voicemail WHERE tenant_id = $1::character varying AND receiver_ext_id = $2::characte"
     "r varying ORDER BY post_time ASC;"},
    {StatementId::multi_retrieve_expired_mail, "multi_retrieve_expired_mail",
     "SELECT receiver_ext_id, sender_ext_id, unique_id, sender_domain, status, EXTRACT(EPOCH FROM post"
     "_time) FROM voicemail WHERE tenant_id = $1::character varying AND post_time <= (to_timestamp($2:"
     ":bigint) AT TIME ZONE 'UTC') ORDER BY post_time ASC LIMIT $3::integer;"},
    {StatementId::update_mail_state, "update_mail_state",
     "UPDATE voicemail SET status = $2::smallint WHERE unique_id = $1::character varying;"},
    {StatementId::delete_mail, "delete_mail",
     "DELETE FROM voicemail WHERE unique_id = $1::character varying;"},
    {StatementId::create_tmp_table_extension, "create_tmp_table_extension",
     "CREATE TEMP TABLE temp_table_extension(ext_id character varying(16) NOT NULL, password character"
     " varying(128) NOT NULL, access_password character varying(128) NOT NULL, first_name character va"
     "rying(128), last_name character varying(128), gender character varying(8), email character varyi"
     "ng(128), mobile_phone character varying(32), work_phone character varying(32), home_phone charac"
     "ter varying(32), twitter character varying(128), facebook character varying(128), linkedin chara"
     "cter varying(128), instagram character varying(128), description character varying(128), balance"
     " numeric NOT NULL DEFAULT 0.0000, enable_ext boolean NOT NULL DEFAULT true, enable_record_calls "
     "boolean NOT NULL DEFAULT false, answer_timeout integer NOT NULL DEFAULT 20, outbound_call_number"
     " character varying(16), office_hours_mode smallint NOT NULL DEFAULT 1, mon_start character varyi"
     "ng(32), mon_end character varying(32), tue_start character varying(32), tue_end character varyin"
     "g(32), wed_start character varying(32), wed_end character varying(32), thu_start character varyi"
     "ng(32), thu_end character varying(32), fri_start character varying(32), fri_end character varyin"
     "g(32), sat_start character varying(32), sat_end character varying(32), sun_start character varyi"
     "ng(32), sun_end character varying(32), enable_vm boolean NOT NULL DEFAULT false, vm_prompt_lang "
     "character varying(128), vm_enable_pin boolean NOT NULL DEFAULT true, vm_pin character varying(12"
     "8), vm_enable_play_callerid boolean NOT NULL DEFAULT false, vm_play_datetime_type integer NOT NU"
     "LL DEFAULT 0);"},
    {StatementId::copy_extension_tmp_table_to_extension, "copy_extension_tmp_table_to_extension",
     "INSERT INTO extension(tenant_id, ext_id, password, access_password, first_name, last_name, gende"
     "r, email, mobile_phone, work_phone, home_phone, twitter, facebook, linkedin, instagram, descript"
     "ion, balance, enable_ext, enable_record_calls, answer_timeout, outbound_call_number, office_hour"
     "s_mode, mon_start, mon_end, tue_start, tue_end, wed_start, wed_end, thu_start, thu_end, fri_star"
     "t, fri_end, sat_start, sat_end, sun_start, sun_end, enable_vm, vm_prompt_lang, vm_enable_pin, vm"
     "_pin, vm_enable_play_callerid, vm_play_datetime_type) SELECT $1::character varying, ext_id, pass"
     "word, access_password, first_name, last_name, gender, email, mobile_phone, work_phone, home_phon"
     "e, twitter, facebook, linkedin, instagram, description, balance, enable_ext, enable_record_calls"
     ", answer_timeout, outbound_call_number, office_hours_mode, mon_start, mon_end, tue_start, tue_en"
     "d, wed_start, wed_end, thu_start, thu_end, fri_start, fri_end, sat_start, sat_end, sun_start, su"
     "n_end, enable_vm, vm_prompt_lang, vm_enable_pin, vm_pin, vm_enable_play_callerid, vm_play_dateti"
     "me_type FROM temp_table_extension;"},
    {StatementId::create_tmp_table_inrule, "create_tmp_table_inrule",
     "CREATE TEMP TABLE temp_table_inrule(name character varying(64) NOT NULL, enabled boolean NOT NUL"
     "L DEFAULT true, type smallint NOT NULL DEFAULT 0, number_mask character varying(32), provider_id"
     "s character varying, forward_types character varying(255) NOT NULL, forward_actions character va"
     "rying(255) NOT NULL, forward_values character varying(255) NOT NULL);"},
    {StatementId::copy_tmp_table_to_inrule, "copy_tmp_table_to_inrule",
     "INSERT INTO inboundrule(tenant_id, name, enabled, type, number_mask, provider_ids, forward_types"
     ", forward_actions, forward_values) SELECT $1::character varying, name, enabled, type, number_mas"
     "k, provider_ids, forward_types, forward_actions, forward_values FROM temp_table_inrule;"},
    {StatementId::create_tmp_table_outrule, "create_tmp_table_outrule",
     "CREATE TEMP TABLE temp_table_outrule(name character varying(64) NOT NULL, enabled boolean NOT NU"
     "LL DEFAULT true, number_prefix character varying(64), number_length integer NOT NULL DEFAULT 0, "
     "ext_wildcard character varying(1024), route_provider_1 character varying(128), route_strip_digit"
     "s_1 integer, route_prepend_1 character varying(64), route_provider_2 character varying(64), rout"
     "e_strip_digits_2 integer, route_prepend_2 character varying(64), route_provider_3 character vary"
     "ing(64), route_strip_digits_3 integer, route_prepend_3 character varying(64), from_extgrps chara"
     "cter varying);"},
    {StatementId::copy_tmp_table_to_outrule, "copy_tmp_table_to_outrule",
     "INSERT INTO outboundrule(tenant_id, name, enabled, number_prefix, number_length, ext_wildcard, r"
     "oute_provider_1, route_strip_digits_1, route_prepend_1, route_provider_2, route_strip_digits_2, "
     "route_prepend_2, route_provider_3, route_strip_digits_3, route_prepend_3, grps) SELECT $1::chara"
     "cter varying, name, enabled, number_prefix, number_length, ext_wildcard, route_provider_1, route"
     "_strip_digits_1, route_prepend_1, route_provider_2, route_strip_digits_2, route_prepend_2, route"
     "_provider_3, route_strip_digits_3, route_prepend_3, from_extgrps FROM temp_table_outrule;"},
    {StatementId::create_tmp_table_provider, "create_tmp_table_provider",
     "CREATE TEMP TABLE temp_table_provider(provider_id character varying(128) NOT NULL,name character"
     " varying(64) NOT NULL, auth_id character varying(64) NOT NULL, hostname character varying(128) N"
     "OT NULL, port integer, register_expiry integer DEFAULT 0, password character varying(128), max_c"
     "oncurrent_calls integer, outbound_server character varying(128), outbound_server_port integer DE"
     "FAULT 0, country character varying(64), brand character varying(64), website character varying(1"
     "28), require_register boolean NOT NULL DEFAULT true, is_in_lan boolean NOT NULL DEFAULT false, i"
     "s_global boolean NOT NULL DEFAULT false,in_variables character varying NOT NULL, in_fields chara"
     "cter varying NOT NULL, out_fields character varying NOT NULL, out_variables character varying NO"
     "T NULL, out_custom_values character varying NOT NULL);"},
    {StatementId::copy_tmp_table_to_provider, "copy_tmp_table_to_provider",
     "INSERT INTO provider_view(provider_id, tenant_id, name, auth_id, hostname, port, register_expiry"
     ", password, max_concurrent_calls, outbound_server, outbound_server_port, country, brand, website"
     ", require_register, is_in_lan, is_global, in_variables, in_fields, out_fields, out_variables, ou"
     "t_custom_values) SELECT provider_id, $1::character varying, name, auth_id, hostname, port, regis"
     "ter_expiry, password, max_concurrent_calls, outbound_server, outbound_server_port, country, bran"
     "d, website, require_register, is_in_lan, is_global, in_variables, in_fields, out_fields, out_var"
     "iables, out_custom_values FROM temp_table_provider;"},
    {StatementId::create_tmp_table_blacklist, "create_tmp_table_blacklist",
     "CREATE TEMP TABLE temp_table_blacklist(ext_id character varying(16) NOT NULL, description charac"
     "ter varying(256) NOT NULL);"},
    {StatementId::copy_tmp_table_to_blacklist, "copy_tmp_table_to_blacklist",
     "INSERT INTO blacklist(id_tenant, tenant_id, ext_id, description) SELECT (SELECT id_tenant FROM t"
     "enant WHERE name = $1::character varying), $1::character varying, ext_id, description FROM temp_"
     "table_blacklist;"},
    {StatementId::create_tmp_table_tariff, "create_tmp_table_tariff",
     "CREATE TEMP TABLE temp_table_tariff(prefix character varying(64) NOT NULL, description character"
     " varying(255), in_rate numeric NOT NULL, out_rate numeric NOT NULL);"},
    {StatementId::copy_tmp_table_to_tariff, "copy_tmp_table_to_tariff",
     "INSERT INTO tariff(id_tenant, tenant_id, prefix, description, in_rate, out_rate) SELECT (SELECT "
     "id_tenant FROM tenant WHERE name = $1::character varying), $1::character varying, prefix, descri"
     "ption, in_rate, out_rate FROM temp_table_tariff;"},
    {StatementId::statistic_duration_call, "statistic_duration_call",
     "SELECT to_char(start_time, 'YYYY-MM-DD HH24') AS hour_tag, (case fail_code when 0 then 1 else 0 "
     "end) as code_tag, count(call_id) AS hour_count FROM cdr_detail WHERE tenant_id = $1::character v"
     "arying AND start_time BETWEEN $2::timestamp without time zone AND $3::timestamp without time zon"
     "e GROUP BY hour_tag, code_tag ORDER BY hour_tag ASC, code_tag DESC;"},
    // Contact books.
    {StatementId::create_public_contact, "create_public_contact",
     "INSERT INTO tenant_contact(id_tenant, tenant_id, contact_id, grp_id, first_name, last_name, sip_e"
     "xtension, mobile_phone, work_phone, home_phone, gender, email, twitter, facebook, linkedin, insta"
     "gram, description) SELECT t.id_tenant, $1::character varying, $2::character varying, $3::characte"
     "r varying, $4::character varying, $5::character varying, $6::character varying, $7::character var"
     "ying, $8::character varying, $9::character varying, $10::character varying, $11::character varyin"
     "g, $12::character varying, $13::character varying, $14::character varying, $15::character varying"
     ", $16::character varying FROM tenant t WHERE t.name = $1::character varying AND ($3::character va"
     "rying = '' OR EXISTS(SELECT 1 FROM tenant_contactgrp g WHERE g.tenant_id = $1::character varying "
     "AND g.grp_id = $3::character varying));"},
    {StatementId::update_public_contact, "update_public_contact",
     "UPDATE tenant_contact SET grp_id = CASE WHEN $4::boolean THEN grp_id ELSE $3::character varying E"
     "ND, first_name = $5::character varying, last_name = $6::character varying, sip_extension = $7::ch"
     "aracter varying, mobile_phone = $8::character varying, work_phone = $9::character varying, home_p"
     "hone = $10::character varying, gender = $11::character varying, email = $12::character varying, t"
     "witter = $13::character varying, facebook = $14::character varying, linkedin = $15::character var"
     "ying, instagram = $16::character varying, description = $17::character varying WHERE tenant_id = "
     "$1::character varying AND contact_id = $2::character varying AND ($4::boolean OR $3::character va"
     "rying = '' OR EXISTS(SELECT 1 FROM tenant_contactgrp g WHERE g.tenant_id = $1::character varying "
     "AND g.grp_id = $3::character varying));"},
    {StatementId::delete_public_contact, "delete_public_contact",
     "DELETE FROM tenant_contact WHERE tenant_id = $1::character varying AND contact_id = $2::character"
     " varying;"},
    {StatementId::retrieve_public_contacts, "retrieve_public_contacts",
     "SELECT contact_id, grp_id, first_name, last_name, sip_extension, mobile_phone, work_phone, home_p"
     "hone, gender, email, twitter, facebook, linkedin, instagram, description FROM tenant_contact WHER"
     "E tenant_id = $1::character varying ORDER BY grp_id ASC, contact_id ASC;"},
    {StatementId::create_public_contactgrp, "create_public_contactgrp",
     "INSERT INTO tenant_contactgrp(id_tenant, tenant_id, grp_id, grp_name, description) SELECT t.id_te"
     "nant, $1::character varying, $2::character varying, $3::character varying, $4::character varying "
     "FROM tenant t WHERE t.name = $1::character varying;"},
    {StatementId::update_public_contactgrp, "update_public_contactgrp",
     "UPDATE tenant_contactgrp SET grp_name = $3::character varying WHERE tenant_id = $1::character var"
     "ying AND grp_id = $2::character varying;"},
    {StatementId::delete_public_contactgrp, "delete_public_contactgrp",
     "WITH gone AS (DELETE FROM tenant_contactgrp WHERE tenant_id = $1::character varying AND grp_id = "
     "$2::character varying RETURNING grp_id), freed AS (UPDATE tenant_contact SET grp_id = '' WHERE te"
     "nant_id = $1::character varying AND grp_id IN (SELECT grp_id FROM gone) RETURNING 1) SELECT count"
     "(*) FROM gone;"},
    {StatementId::retrieve_public_contactgrps, "retrieve_public_contactgrps",
     "SELECT grp_id, grp_name, description FROM tenant_contactgrp WHERE tenant_id = $1::character varyi"
     "ng ORDER BY grp_id ASC;"},
    {StatementId::create_private_contact, "create_private_contact",
     "INSERT INTO ext_contact(id_tenant, tenant_id, ext_id, contact_id, grp_id, first_name, last_name, "
     "sip_extension, mobile_phone, work_phone, home_phone, gender, email, twitter, facebook, linkedin, "
     "instagram, description) SELECT t.id_tenant, $1::character varying, $2::character varying, $3::cha"
     "racter varying, $4::character varying, $5::character varying, $6::character varying, $7::characte"
     "r varying, $8::character varying, $9::character varying, $10::character varying, $11::character v"
     "arying, $12::character varying, $13::character varying, $14::character varying, $15::character va"
     "rying, $16::character varying, $17::character varying FROM tenant t WHERE t.name = $1::character "
     "varying AND ($4::character varying = '' OR EXISTS(SELECT 1 FROM ext_contactgrp g WHERE g.tenant_i"
     "d = $1::character varying AND g.ext_id = $2::character varying AND g.grp_id = $4::character varyi"
     "ng));"},
    {StatementId::update_private_contact, "update_private_contact",
     "UPDATE ext_contact SET grp_id = CASE WHEN $5::boolean THEN grp_id ELSE $4::character varying END,"
     " first_name = $6::character varying, last_name = $7::character varying, sip_extension = $8::chara"
     "cter varying, mobile_phone = $9::character varying, work_phone = $10::character varying, home_pho"
     "ne = $11::character varying, gender = $12::character varying, email = $13::character varying, twi"
     "tter = $14::character varying, facebook = $15::character varying, linkedin = $16::character varyi"
     "ng, instagram = $17::character varying, description = $18::character varying WHERE tenant_id = $1"
     "::character varying AND ext_id = $2::character varying AND contact_id = $3::character varying AND"
     " ($5::boolean OR $4::character varying = '' OR EXISTS(SELECT 1 FROM ext_contactgrp g WHERE g.tena"
     "nt_id = $1::character varying AND g.ext_id = $2::character varying AND g.grp_id = $4::character v"
     "arying));"},
    {StatementId::delete_private_contact, "delete_private_contact",
     "DELETE FROM ext_contact WHERE tenant_id = $1::character varying AND ext_id = $2::character varyin"
     "g AND contact_id = $3::character varying;"},
    {StatementId::retrieve_private_contacts, "retrieve_private_contacts",
     "SELECT contact_id, grp_id, first_name, last_name, sip_extension, mobile_phone, work_phone, home_p"
     "hone, gender, email, twitter, facebook, linkedin, instagram, description FROM ext_contact WHERE t"
     "enant_id = $1::character varying AND ext_id = $2::character varying ORDER BY grp_id ASC, contact_"
     "id ASC;"},
    {StatementId::create_private_contactgrp, "create_private_contactgrp",
     "INSERT INTO ext_contactgrp(id_tenant, tenant_id, ext_id, grp_id, grp_name, description) SELECT t."
     "id_tenant, $1::character varying, $2::character varying, $3::character varying, $4::character var"
     "ying, $5::character varying FROM tenant t WHERE t.name = $1::character varying;"},
    {StatementId::update_private_contactgrp, "update_private_contactgrp",
     "UPDATE ext_contactgrp SET grp_name = $4::character varying WHERE tenant_id = $1::character varyin"
     "g AND ext_id = $2::character varying AND grp_id = $3::character varying;"},
    {StatementId::delete_private_contactgrp, "delete_private_contactgrp",
     "WITH gone AS (DELETE FROM ext_contactgrp WHERE tenant_id = $1::character varying AND ext_id = $2:"
     ":character varying AND grp_id = $3::character varying RETURNING grp_id), freed AS (UPDATE ext_con"
     "tact SET grp_id = '' WHERE tenant_id = $1::character varying AND ext_id = $2::character varying A"
     "ND grp_id IN (SELECT grp_id FROM gone) RETURNING 1) SELECT count(*) FROM gone;"},
    {StatementId::retrieve_private_contactgrps, "retrieve_private_contactgrps",
     "SELECT grp_id, grp_name, description FROM ext_contactgrp WHERE tenant_id = $1::character varying "
     "AND ext_id = $2::character varying ORDER BY grp_id ASC;"},
};

// The array takes its size from its entries, so an identifier added to the enumeration without a
// statement, or a statement without an identifier, stops the build here. Count must stay the last
// enumerator, and the others must run from 0 without gaps, for this sum to work. Only the number
// is compared: two entries in each other's places pass this line, and a lookup would then return
// the wrong SQL. Nor does it look at the SQL, so a changed number of parameters has to be matched
// by hand in the code that binds them.
static_assert(std::size(kStatements) == static_cast<std::size_t>(StatementId::Count));

} // namespace

// Returns the entry for one identifier; the reference stays valid for the whole run, as the table
// is static. What the result means depends on the statement. Some deletes answer with a row and
// not just with a count of changed rows: delete_public_contactgrp and delete_private_contactgrp
// select 0 when there was no such group. delete_greeting selects the greetings with status 1 as
// they were before the delete, minus the deleted one if it had that status: removing the active
// greeting gives 1 - 1 = 0, removing another gives 1 - 0 = 1.
const Statement& statement(StatementId id) noexcept
{
    // A plain array access without a search or a range check, which is why the order of the table
    // matters. The identifier must be a real enumerator below Count; Count itself would read one
    // entry past the end.
    return kStatements[static_cast<std::size_t>(id)];
}

// Gives the whole table in the order of the identifiers, for code that has to go through all
// statements. Not every entry can be prepared on a new connection: the statements that copy from
// temp_table_extension, temp_table_inrule and the other temporary tables need the matching
// create_tmp_table statement to have run first in the same session, because a temporary table
// exists only there.
std::span<const Statement> allStatements() noexcept
{
    // The array converts to a span that takes its length from the array's type, so a new entry is
    // included without a change here. The span owns nothing and copies nothing; it may be kept,
    // because the table behind it lives as long as the program.
    return kStatements;
}

} // namespace Vantrel
