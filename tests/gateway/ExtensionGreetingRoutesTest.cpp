// The greeting file routes end to end: a file fetched from nginx reaches the
// voicemail recorder whole, in 20480-byte chunks, before the greeting is
// stored; a failed fetch or upload stores nothing and leaves no local copy;
// list, choose and remove; every bad request refused with nothing sent.

#include "tests/gateway/GreetingTest.hpp"

#include "dataaccess/dao/DAO.hpp"
#include "dataaccess/persistence/Persistence.hpp"

#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <ostream>

namespace Vantrel::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Shared fixture for the tests here. The recorder under world() keeps its messages and counts from
// one test to the next, so each test works in a tenant of its own and compares counts taken before
// and after a request instead of expecting fixed totals. The helpers look at both ends: chunksOf()
// at what the recorder was sent, greetings() and stored() at what the gateway's database holds,
// downloadsEmpty() at what is left on disk.
class Greetings : public GreetingTest {
protected:
    // Runs even when an ASSERT has left a test body early, so a recorder set to fail or to be
    // offline can't spill into the next test. The offline test relies on this: it sets started to
    // false and never sets it back.
    void TearDown() override
    {
        world().vm.recording.clearScripts();
        world().vm.recording.started = true;
    }

    /// The chunks the voicemail recorder received for `filename`.
    static std::vector<voicemail::UploadFileReq> chunksOf(const std::string& filename)
    {
        // Matching is by filename alone, not by tenant, so a name uploaded through the route in
        // one test would also show up in another test that uploads the same name.
        std::vector<voicemail::UploadFileReq> out;
        for (const auto& r : world().vm.recording.received()) {
            voicemail::UploadFileReq m;
            // The method is checked first, so the bytes of other requests are never parsed as an
            // UploadFileReq.
            if (r.method == "UploadFile" && m.ParseFromString(r.bytes) && m.filename() == filename)
                out.push_back(m);
        }
        return out;
    }
    static std::vector<GreetingEntry> greetings(const std::string& tenant)
    {
        std::vector<GreetingEntry> out;
        // The extension is fixed to "100". EXPECT is used because ASSERT can't be used in a
        // function that returns a value; after a failed read the caller still gets a list, and the
        // test is marked failed.
        EXPECT_EQ(world().dao().getExtensionGreetings(tenant, "100", out), DaoResult::Ok);
        return out;
    }
    static bool stored(const std::string& tenant, const std::string& name)
    {
        for (const auto& g : greetings(tenant))
            if (g.name == name)
                return true;
        return false;
    }
    /// Nothing left in the gateway's download folder.
    static bool downloadsEmpty()
    {
        const fs::path folder = world().bin() / ".." / "data" / "downloads";
        std::error_code error;
        // A folder that doesn't exist counts as empty. With an error code is_empty() gives false
        // instead of throwing, so a folder that can't be listed counts as not empty and fails the
        // caller's check.
        return !fs::exists(folder, error) || fs::is_empty(folder, error);
    }
};

TEST_F(Greetings, aFetchedFileReachesTheVoicemailServerWholeBeforeItIsStored)
{
    const std::string token = tenantWithExtension("greetbig");
    waitVoicemailReached(token);
    const std::string content = serve("greetbig.wav", 45000);

    const auto reply = createGreeting(token, "hello.wav", "/greetbig.wav");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Read straight after the reply with no waiting, so the upload has to be finished by the time
    // the route answers 200.
    const auto chunks = chunksOf("hello.wav");
    // Must be an ASSERT: the loop below indexes sizes, which has three entries.
    ASSERT_EQ(chunks.size(), 3u);
    std::string joined;
    // 45000 bytes split as 20480 + 20480 + 4040.
    const std::int64_t sizes[] = {20480, 20480, 4040};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // offset() carries the length of the chunk itself, not its position in the file: the third
        // chunk starts at byte 40960 but is expected to say 4040.
        EXPECT_EQ(chunks[i].offset(), sizes[i]);
        EXPECT_EQ(chunks[i].data().size(), static_cast<std::size_t>(sizes[i]));
        EXPECT_EQ(chunks[i].tenantid(), "greetbig");
        EXPECT_EQ(chunks[i].extensionnumber(), "100");
        joined += chunks[i].data();
    }
    EXPECT_EQ(joined, content);
    EXPECT_TRUE(downloadsEmpty());
    const fs::path folder = world().bin() / ".." / "data" / "downloads";
    // Masking with perms::all drops the set-id and sticky bits, leaving 0700 to compare with. A
    // missing folder fails here, although downloadsEmpty() accepts one.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // Stored, not current.
    const auto list = get("/api/extensions/greeting_file/list?access_token=" + token +
                          "&extension_number=100&pagination=1&pagesize=0&sort_by=NAME");
    ASSERT_EQ(list.status, 200) << list.body;
    // The whole body is compared, so member order counts too. The requested pagesize of 0 comes
    // back as 100, and sorting by NAME puts "Default" before "hello.wav".
    EXPECT_EQ(list.body, R"({"count":2,"pagination":1,"pagesize":100,"sort_by":"NAME","page_count":1,"files":[)"
                         R"({"filename":"Default","enabled":true},{"filename":"hello.wav","enabled":false}]})");

    // Chosen, then removed: "Default" is current again and the server is told.
    ASSERT_EQ(post("/api/extensions/greeting_file/update",
                   withToken(token, R"("extension_number":"100","filename":"hello.wav")"))
                  .status,
              200);
    // Without pagesize and sort_by the reply names 100 and DEFAULT, and the greeting just chosen
    // is now listed ahead of "Default".
    EXPECT_EQ(get("/api/extensions/greeting_file/list?access_token=" + token + "&extension_number=100&pagination=1")
                  .body,
              R"({"count":2,"pagination":1,"pagesize":100,"sort_by":"DEFAULT","page_count":1,"files":[)"
              R"({"filename":"hello.wav","enabled":true},{"filename":"Default","enabled":false}]})");
    ASSERT_EQ(post("/api/extensions/greeting_file/destroy",
                   withToken(token, R"("extension_number":"100","filename":"hello.wav")"))
                  .status,
              200);
    voicemail::DeleteGreetingReq told;
    // Polled, because the DeleteGreeting message may arrive after the route has answered. last()
    // fills told, which the checks below then read.
    ASSERT_TRUE(eventually([&] { return world().vm.recording.last("DeleteGreeting", told) && told.filename() == "hello.wav"; }));
    EXPECT_EQ(told.tenantid(), "greetbig");
    EXPECT_EQ(told.extensionnumber(), "100");
    const auto after = greetings("greetbig");
    ASSERT_EQ(after.size(), 1u);
    // No request chose "Default": removing the current greeting has to make it current by itself.
    EXPECT_EQ(after[0].name, "Default");
    EXPECT_TRUE(after[0].current);
}

TEST_F(Greetings, choosingAGreetingTheExtensionLacksIsRefusedAndKeepsTheCurrentOne)
{
    const std::string token = tenantWithExtension("greetpick");
    // Extension 101 is in the same tenant, so a lookup by tenant and filename alone would wrongly
    // find "theirs.wav" for extension 100.
    ExtensionRecord other;
    other.number = "101";
    ASSERT_EQ(world().dao().createExtension("greetpick", other), DaoResult::Ok);
    // Greetings are created through the DAO, so this test needs no served file and no wait for the
    // voicemail server.
    ASSERT_EQ(world().dao().createGreeting("greetpick", "100", "hello.wav"), DaoResult::Ok);
    ASSERT_EQ(world().dao().createGreeting("greetpick", "101", "theirs.wav"), DaoResult::Ok);
    ASSERT_EQ(post("/api/extensions/greeting_file/update",
                   withToken(token, R"("extension_number":"100","filename":"hello.wav")"))
                  .status,
              200);

    // A name the extension has no greeting of, and another extension's greeting.
    for (const char* name : {"nosuch.wav", "theirs.wav"}) {
        SCOPED_TRACE(name);
        expectRefusal(post("/api/extensions/greeting_file/update",
                           withToken(token, std::string(R"("extension_number":"100","filename":")") + name + "\"")),
                      RestError::DatabaseError);
        // Joins the names of all greetings marked current. Only exactly one gives "hello.wav;":
        // none would give an empty string, and two would give both names.
        std::string current;
        for (const auto& g : greetings("greetpick"))
            current += g.current ? g.name + ";" : "";
        EXPECT_EQ(current, "hello.wav;");
    }
}

TEST_F(Greetings, anEmptyFileSendsNoChunkAndIsStored)
{
    const std::string token = tenantWithExtension("greetempty");
    waitVoicemailReached(token);
    (void)serve("greetempty.wav", 0);
    const int before = world().vm.recording.count("UploadFile");
    const auto reply = createGreeting(token, "silence.wav", "/greetempty.wav");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // The file has no bytes to cut into chunks, so the count must not move, yet the greeting is
    // still stored below.
    EXPECT_EQ(world().vm.recording.count("UploadFile"), before);
    EXPECT_TRUE(stored("greetempty", "silence.wav"));
    EXPECT_TRUE(downloadsEmpty());
}

TEST_F(Greetings, failedFetchesAndUploadsStoreNothing)
{
    const std::string token = tenantWithExtension("greetfail");
    waitVoicemailReached(token);
    const int before = world().vm.recording.count("UploadFile");
    // Nothing at that path: nginx answers 404, which is no file.
    expectRefusal(createGreeting(token, "missing.wav", "/greetfail-none.wav"), RestError::InternalError);
    // Over the gateway's 10 MiB greeting limit.
    (void)serve("greetfail-huge.wav", 10 * 1024 * 1024 + 1);
    // The file is 10485761 bytes, one over the limit. The unchanged count below shows that an
    // oversized file is turned down before its first chunk is sent, not partway through.
    expectRefusal(createGreeting(token, "huge.wav", "/greetfail-huge.wav"), RestError::InternalError);
    // Has to come before the next upload, which is meant to get as far as the recorder.
    EXPECT_EQ(world().vm.recording.count("UploadFile"), before);

    // The voicemail server refuses the stream.
    (void)serve("greetfail.wav", 30000);
    world().vm.recording.setFailing("UploadFile", true);
    const auto refused = createGreeting(token, "refused.wav", "/greetfail.wav");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, errorOf(RestError::InternalError));
    world().vm.recording.setFailing("UploadFile", false);

    // Checked after all three attempts, under a different name for each, so a failure message
    // tells which one was stored.
    for (const char* name : {"missing.wav", "huge.wav", "refused.wav"})
        EXPECT_FALSE(stored("greetfail", name)) << name;
    EXPECT_TRUE(downloadsEmpty());
}

TEST_F(Greetings, anOfflineVoicemailServerIsToldAtOnce)
{
    const std::string token = tenantWithExtension("greetoff");
    waitVoicemailReached(token);
    (void)serve("greetoff.wav", 1000);
    world().vm.recording.started = false;
    // Until the gateway notices, attempts may still go through under their own names.
    int attempt = 0;
    // reply and name live outside the lambda so that the checks below see the values of the last
    // attempt, the one that got 500.
    HttpReply reply;
    std::string name;
    ASSERT_TRUE(eventually([&] {
        // A fresh name for each attempt keeps an earlier success from clouding the result. If
        // off1.wav and off2.wav still go through and off3.wav gets 500, only off3.wav must have no
        // chunks and no stored greeting.
        name = "off" + std::to_string(++attempt) + ".wav";
        reply = createGreeting(token, name, "/greetoff.wav");
        return reply.status == 500;
    }, 60s)) << reply.status << " " << reply.body;
    EXPECT_EQ(reply.body, errorOf(RestError::InternalError));
    EXPECT_TRUE(chunksOf(name).empty());
    EXPECT_FALSE(stored("greetoff", name));
    EXPECT_TRUE(downloadsEmpty());
}

// One refused request. name also becomes the end of the test's name, so it must be unique among
// the rows and hold only letters and digits; members is raw JSON pasted into the body after the
// token.
struct GreetingRefusal {
    const char* name;
    const char* path;
    std::string members; ///< after the token; "extension_number" included where wanted
    RestError error;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const GreetingRefusal& r) { return os << r.name; }

// WithParamInterface adds the parameter to a fixture that already derives from GoogleTest's Test
// class, so the rows can use the helpers of Greetings.
class GreetingRefusals : public Greetings, public ::testing::WithParamInterface<GreetingRefusal> {};

TEST_P(GreetingRefusals, refusedWithNothingSentOrStored)
{
    // The lambda runs once, for the first row executed, and later rows in the same process share
    // its tenant. That works because a refused request leaves the tenant as it was. Its checks are
    // EXPECTs since it returns a string.
    static const std::string token = [] {
        const std::string t = tenantWithExtension("greetrefuse");
        ExtensionRecord e;
        e.number = "101";
        EXPECT_EQ(world().dao().createExtension("greetrefuse", e), DaoResult::Ok);
        EXPECT_EQ(world().dao().createGreeting("greetrefuse", "100", "kept.wav"), DaoResult::Ok);
        (void)serve("greetrefuse.wav", 100);
        // The voicemail server is reached: a refusal is not its being offline.
        waitVoicemailReached(t);
        return t;
    }();
    // Pings are left out because one arriving between the two counts would break the comparison.
    const auto before = world().vm.recording.countBesidesPing();
    const auto greetingsBefore = greetings("greetrefuse").size();

    expectRefusal(post(GetParam().path, withToken(token, GetParam().members)), GetParam().error);

    EXPECT_EQ(world().vm.recording.countBesidesPing(), before);
    EXPECT_EQ(greetings("greetrefuse").size(), greetingsBefore);
    EXPECT_TRUE(downloadsEmpty());
}

const char* const kCreate = "/api/extensions/greeting_file/create";
const char* const kDestroy = "/api/extensions/greeting_file/destroy";

// Pastes both values in unescaped, so rows pass text already escaped for JSON: R"(a\\b)" reaches
// the gateway as a\b, and R"(a\nb)" as a, a newline and b.
std::string createWith(const std::string& filename, const std::string& url)
{
    return R"("extension_number":"100","filename":")" + filename + R"(","url":")" + url + "\"";
}

// Rows expecting ParameterIncorrect fail on the request itself. The DatabaseError rows are well
// formed and fail on what the tenant holds: an unknown extension or a name already in use. They
// too must send nothing, so that lookup has to come before the upload. The last lambda names the
// tests, as in Rows/GreetingRefusals.refusedWithNothingSentOrStored/nameDot.
INSTANTIATE_TEST_SUITE_P(
    Rows, GreetingRefusals,
    ::testing::Values(
        GreetingRefusal{"nameEmpty", kCreate, createWith("", "/greetrefuse.wav"), RestError::ParameterIncorrect},
        GreetingRefusal{"nameDot", kCreate, createWith(".", "/greetrefuse.wav"), RestError::ParameterIncorrect},
        GreetingRefusal{"nameDotDot", kCreate, createWith("..", "/greetrefuse.wav"), RestError::ParameterIncorrect},
        GreetingRefusal{"nameSlash", kCreate, createWith("a/b", "/greetrefuse.wav"), RestError::ParameterIncorrect},
        GreetingRefusal{"nameBackslash", kCreate, createWith(R"(a\\b)", "/greetrefuse.wav"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"nameColon", kCreate, createWith("c:x", "/greetrefuse.wav"), RestError::ParameterIncorrect},
        GreetingRefusal{"nameNewline", kCreate, createWith(R"(a\nb)", "/greetrefuse.wav"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"nameTooLong", kCreate, createWith(std::string(129, 'g'), "/greetrefuse.wav"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"urlRelative", kCreate, createWith("a.wav", "greetrefuse.wav"), RestError::ParameterIncorrect},
        GreetingRefusal{"urlOtherHost", kCreate, createWith("a.wav", "http://127.0.0.2/greetrefuse.wav"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"urlUserInfo", kCreate, createWith("a.wav", "/@127.0.0.2/greetrefuse.wav"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"urlCr", kCreate, createWith("a.wav", R"(/greetrefuse.wav\rX: y)"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"urlLf", kCreate, createWith("a.wav", R"(/greetrefuse.wav\nX: y)"),
                        RestError::ParameterIncorrect},
        GreetingRefusal{"urlMissing", kCreate, R"("extension_number":"100","filename":"a.wav")",
                        RestError::ParameterIncorrect},
        GreetingRefusal{"numberMissing", kCreate, R"("filename":"a.wav","url":"/greetrefuse.wav")",
                        RestError::ParameterIncorrect},
        GreetingRefusal{"unknownNumber", kCreate,
                        R"("extension_number":"999","filename":"a.wav","url":"/greetrefuse.wav")",
                        RestError::DatabaseError},
        // A name the extension has: its file on the voicemail server must stay as it is.
        GreetingRefusal{"nameTaken", kCreate, createWith("kept.wav", "/greetrefuse.wav"), RestError::DatabaseError},
        GreetingRefusal{"nameDefault", kCreate, createWith("Default", "/greetrefuse.wav"), RestError::DatabaseError},
        GreetingRefusal{"destroyDotDot", kDestroy, R"("extension_number":"100","filename":"..")",
                        RestError::ParameterIncorrect},
        GreetingRefusal{"destroySlash", kDestroy, R"("extension_number":"100","filename":"../x")",
                        RestError::ParameterIncorrect}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Greetings, extensionTokensReachTheirOwnGreetingsOnly)
{
    const std::string token = tenantWithExtension("greetself");
    {
        Persistence db;
        ASSERT_EQ(db.init(world().dbSettings()), 0);
        // The domain set here is the part after the @ in the sign-in name below.
        ASSERT_EQ(db.updateTenantDomain("greetself", "greetself.example.test"), PersistenceResult::Ok);
        TenantInfo row;
        row.update_profile = false;
        ASSERT_EQ(world().dao().getTenant("greetself", row), DaoResult::Ok);
        ASSERT_EQ(world().dao().updateTenant("greetself", row), DaoResult::Ok);
    }
    // Created with mixed-case letters in its number, so the list request below can ask for it as
    // aBC1.
    ASSERT_EQ(post("/api/extensions/create",
                   withToken(token, R"("extension_number":"Abc1","password":"Sip-Pw-1","web_access_password":"Web-Pw-1")"))
                  .status,
              200);
    ExtensionGroupRecord def;
    // The group is read first and written back whole, so only enableConsoleAccess changes; the
    // read also supplies the id that the update needs.
    ASSERT_EQ(world().dao().getExtensionGroup("greetself", "__DEFAULT_EXTENSION_GROUP__", def), DaoResult::Ok);
    def.enableConsoleAccess = true;
    ASSERT_EQ(world().dao().updateExtensionGroup("greetself", def.id, def), DaoResult::Ok);
    const std::string own = tokenOf(signIn("Abc1@greetself.example.test", "Web-Pw-1"));
    ASSERT_FALSE(own.empty());

    // Its own number in other letter case is its own.
    EXPECT_EQ(get("/api/extensions/greeting_file/list?access_token=" + own + "&extension_number=aBC1&pagination=1")
                  .status,
              200);
    // Extension 100 exists in this tenant, and the two requests after this name its existing
    // "Default" greeting, so PermissionDenied can only come from whose token it is, not from
    // something that is missing.
    expectRefusal(get("/api/extensions/greeting_file/list?access_token=" + own + "&extension_number=100&pagination=1"),
                  RestError::PermissionDenied);
    expectRefusal(post("/api/extensions/greeting_file/update",
                       withToken(own, R"("extension_number":"100","filename":"Default")")),
                  RestError::PermissionDenied);
    expectRefusal(post("/api/extensions/greeting_file/destroy",
                       withToken(own, R"("extension_number":"100","filename":"Default")")),
                  RestError::PermissionDenied);
    // An unknown token gets a different error from a valid token used on another's extension.
    expectRefusal(get("/api/extensions/greeting_file/list?access_token=nosuch&extension_number=100&pagination=1"),
                  RestError::InvalidToken);
}

} // namespace
} // namespace Vantrel::e2e
