// What the score server answers: uploads verified and ranked, forgeries
// refused with nothing stored, the entry page and its form, the score file
// the game merges, the leaderboard, and the limits on uploads.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "game/car.ee.h"
#include "scored_store_test_support.h"
#include "scored_test_support.h"
#include "server/scored_db.h"
#include "server/scored_pages.h"
#include "server/scored_service.h"
#include "temp_dir.h"

namespace {

// Hands ScoredService requests built in memory and checks the status, the body, and the scores as
// the game's own loader reads them. SetUp opens a new test database, and Restart builds a service
// over it, so a test that changes settings calls Restart again. The usual path is Upload, IdOf for
// the id in the answer, Enter for the initials, then ScoreFile to see the run in its place. A run
// reaches the tables only once it has initials; until then it waits and can expire. Tests that
// must hold for both databases use the derived fixture, which changes only the kind of store.
class ScoredServiceTest : public ::testing::Test {
protected:
    // The database the service keeps its runs in; the tests that hold for
    // both run again over PostgreSQL (ScoredServiceStoreTest).
    virtual TestStoreKind Kind() const { return TestStoreKind::kSqlite; }

    // A fatal failure in SetUp keeps the test body from running, so no test meets a null db or
    // service.
    void SetUp() override {
        database.reset(new TestStoreDatabase(Kind()));
        ASSERT_TRUE(database->Ok()) << database->Error();
        std::string error;
        db = database->Open(&error);
        ASSERT_TRUE(db) << error;
        // Zero lifts the limit on uploads per minute. Several tests send more than a handful of
        // uploads from one address and would otherwise meet 429 instead of the answer they look
        // for.
        settings.uploadsPerMinute = 0;
        Restart();
    }

    // The old service is destroyed before the new one is built, so two never work on the same
    // store at once. The store itself stays open, and runs already in it outlive the restart.
    void Restart() {
        service.reset();
        service.reset(new ScoredService(settings, ScoredTestRoutes(), *db, log));
    }

    // Another store on the same database, as `vantor-scored remove` or
    // another server opens it.
    std::unique_ptr<ScoredStore> OpenAnother() {
        // EXPECT_TRUE does not stop the test, so a failed open still returns null; callers assert
        // on the result before they use it.
        std::string error;
        std::unique_ptr<ScoredStore> other = database->Open(&error);
        EXPECT_TRUE(other) << error;
        return other;
    }

    // The query travels as its own map, already decoded, and is not parsed out of the path. The
    // client address is fixed, so uploads sent this way share one address's limits; tests about
    // other addresses fill in a request themselves.
    ScoredResponse Send(const std::string& method, const std::string& path,
                        const std::string& body = "", const std::string& contentType = "",
                        const std::map<std::string, std::string>& query = {}) {
        ScoredRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.contentType = contentType;
        request.query = query;
        request.client = "127.0.0.1";
        ScoredResponse response;
        service->Handle(request, &response);
        return response;
    }

    ScoredResponse Upload(const std::string& replay) {
        return Send("POST", kScoredUploadPath, ScoredTestUploadBody(replay),
                    kScoredTestContentType);
    }

    // The id of an accepted upload ("**ID:<id>\n").
    static std::string IdOf(const ScoredResponse& response) {
        // Anything but an accepted upload gives an empty string, so two failed uploads would
        // compare equal; tests check the first id before comparing others with it. For
        // "**ID:abc\n" the newline is at 8, and substr(5, 3) yields "abc".
        if (response.status != 200 || response.body.compare(0, 5, "**ID:") != 0) return "";
        return response.body.substr(5, response.body.find('\n') - 5);
    }

    // The initials go into the form body as given, so callers write them percent-encoded: a bare &
    // would end the field, hence "A%26Z" for A&Z.
    ScoredResponse Enter(const std::string& id, const std::string& initials) {
        return Send("POST", kScoredEntryPath, "UNIQUE_ID=" + id + "&INITIALS=" + initials,
                    "application/x-www-form-urlencoded");
    }

    ScoredResponse EntryPage(const std::string& id) {
        return Send("GET", kScoredEntryPath, "", "", {{"LANG", "en"}, {"UNIQUE_ID", id}});
    }

    // The score file as the game reads it.
    EEDataRec ScoreFile() {
        // The answer goes through a real file because the game's loader takes a path. The ofstream
        // is a temporary, destroyed at the end of its statement, so the bytes are flushed and the
        // file closed before the load. Each call overwrites the previous file.
        const ScoredResponse answer = Send("GET", kScoredScorePath);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body.size(), static_cast<size_t>(kEEFileSize));
        const std::string path = database->Temp().File("vntrb.ee");
        std::ofstream(path, std::ios::binary) << answer.body;
        EEDataRec record;
        EXPECT_EQ(DO_LOAD_EEPROM_FROM(&record, path.c_str()), 0);
        return record;
    }

    // Members are destroyed in reverse order: the service goes first, then its settings, log and
    // store, and the database last. Moving service above db would leave it running over a closed
    // store.
    std::unique_ptr<TestStoreDatabase> database;
    std::unique_ptr<ScoredStore> db;
    ScoredLog log{nullptr};
    ScoredSettings settings;
    std::unique_ptr<ScoredService> service;
};

// Each TEST_P on this fixture runs once per kind of store. SetUp asks Kind() after construction,
// when the virtual call reaches this override; in the base constructor it would still get SQLite.
class ScoredServiceStoreTest : public ScoredServiceTest,
                               public ::testing::WithParamInterface<TestStoreKind> {
protected:
    TestStoreKind Kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(BothDatabases, ScoredServiceStoreTest,
                         ::testing::Values(TestStoreKind::kSqlite, TestStoreKind::kPostgres),
                         TestStoreKindName);

// Takes a run the whole way for two routes with a finish (800, 801) and one without (811): upload,
// entry page, initials, score file, leaderboard, download, and upload of the download.
TEST_P(ScoredServiceStoreTest, GenuineRunsOfEveryKindAreAcceptedEnteredAndRanked) {
    struct Case {
        uint32_t route;
        const char* initials;
        uint32_t name;
    };
    // A name is packed one character per byte from the top, with zeros after it. "abc" is stored
    // in capitals as 41 42 43 00, "A%26Z" decodes to A&Z, 41 26 5A 00, and the plus in "J+" is a
    // form-encoded space, 4A 20 00 00.
    const Case cases[] = {
        {800, "abc", 0x41424300u}, {801, "A%26Z", 0x41265A00u}, {811, "J+", 0x4A200000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        const std::string replay = ScoredTestGolden(c.route);
        const ScoredResponse upload = Upload(replay);
        const std::string id = IdOf(upload);
        ASSERT_TRUE(ScoredDb_IsId(id)) << upload.status << " " << upload.body;

        const ScoredResponse page = EntryPage(id);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.body.find("Route " + std::to_string(c.route)), std::string::npos);
        EXPECT_NE(page.body.find("name=\"INITIALS\""), std::string::npos);

        EXPECT_EQ(Enter(id, c.initials).status, 200);
        const EEDataRec record = ScoreFile();
        // Tables are indexed by route number less 800. The store began empty and each route gets a
        // single run, so that run must hold the first place. Its time and distance are compared
        // with words 4 and 8 of the uploaded header.
        const EEEntryRec& best = record.routes[c.route - 800].entries[0];
        EXPECT_EQ(best.time, ScoredTestWord(replay, 4));
        EXPECT_EQ(best.dist, ScoredTestWord(replay, 8));
        EXPECT_EQ(best.name, c.name);

        const ScoredResponse board = Send("GET", "/");
        EXPECT_NE(board.body.find("run-" + id), std::string::npos);
        // The run is served as the server keeps it, with its initials, and
        // uploaded again it is that same run.
        const ScoredResponse download = Send("GET", ScoredPages_ReplayPath(id));
        EXPECT_EQ(download.status, 200);
        EXPECT_EQ(ScoredTestWord(download.body, 20), c.name);
        EXPECT_EQ(ScoredTestWord(download.body, 4), ScoredTestWord(replay, 4));
        EXPECT_LE(download.body.size(), replay.size());
        EXPECT_EQ(IdOf(Upload(download.body)), id);
    }
    // Three runs after six uploads: sending a download back found the run already stored and added
    // none.
    EXPECT_EQ(db->CountRuns(), 3);
}

// The score file has to be harmless to the player's own store: merging adds the online entry but
// must leave the local counters as they were.
TEST_F(ScoredServiceTest, TheGameMergesTheScoreFileIntoItsStore) {
    const std::string id = IdOf(Upload(ScoredTestGolden(805)));
    ASSERT_EQ(Enter(id, "VTR").status, 200);
    const EEDataRec scores = ScoreFile();
    // Counters are those of an empty store: a game that falls back to the
    // downloaded file starts its statistics afresh.
    for (const EERouteRec& route : scores.routes) {
        EXPECT_EQ(route.starts, 0u);
        EXPECT_EQ(route.shortestPlay, 0xFFFFFFFFu);
    }
    EEDataRec store;
    EE_ClearRecord(&store);
    // A local entry slower than the online run, named ME (4D 45). After the merge it must have
    // moved down to second place, not vanished.
    store.routes[5].entries[0] = {999999u, 1000u, 0x4D450000u, 0};
    store.routes[5].starts = 12;
    EE_MergeRecords(&store, &scores);
    EXPECT_EQ(store.routes[5].entries[0].name, 0x56545200u) << "the faster online run leads";
    EXPECT_EQ(store.routes[5].entries[1].name, 0x4D450000u);
    EXPECT_EQ(store.routes[5].starts, 12u);
}

// A client behind a proxy puts the whole URL in the request line, and HTTP/1.1 servers must accept
// that form. Scheme and host may be in either case and a port may follow.
TEST_F(ScoredServiceTest, TheScoreFileIsReachedByTheAbsoluteFormToo) {
    const ScoredResponse origin = Send("GET", kScoredScorePath);
    const ScoredResponse proxied = Send("GET", "http://scores.example/sw/vntr/score.dat");
    const ScoredResponse upper = Send("GET", "HTTP://Scores.Example:8080/sw/vntr/score.dat");
    EXPECT_EQ(origin.status, 200);
    EXPECT_EQ(proxied.status, 200);
    EXPECT_EQ(upper.status, 200);
    EXPECT_EQ(proxied.body, origin.body);
    EXPECT_EQ(origin.contentType, "application/octet-stream");
    // A URL with no path means the root, and a query is cut off, since routing goes by path alone.
    EXPECT_EQ(ScoredService_OriginPath("http://h"), "/");
    EXPECT_EQ(ScoredService_OriginPath("/a?b=c"), "/a");
}

TEST_F(ScoredServiceTest, ForgedUploadsAreRefusedAndNothingIsStored) {
    const std::string r800 = ScoredTestGolden(800);
    std::string time = r800;
    // The time and distance words are changed without signing again. The refusal has to come from
    // comparing them with the run as replayed.
    ScoredTestPutWord(&time, 4, ScoredTestWord(r800, 4) - 60);
    std::string distance = r800;
    ScoredTestPutWord(&distance, 8, 900);
    std::string stream = r800;
    // The header is 64 bytes, so offset 65 is the second byte of the stream. Signing again makes
    // the check value fit, which leaves only the replayed run to tell the difference.
    stream[65] = static_cast<char>(0x81);  // the brake where the accelerator was
    ScoredTestResign(&stream);
    std::string unknown = r800;
    // 810 lies between the routes with a finish, 800 to 809, and those without, from 811 on, and
    // belongs to neither.
    ScoredTestPutWord(&unknown, 12, 810);
    ScoredTestResign(&unknown);
    std::string huge = r800;
    // A length chosen near the top of 32 bits: added to the 64 header bytes in 32-bit arithmetic,
    // 0xFFFFFFF0 would wrap round to 48 and look shorter than the file.
    ScoredTestPutWord(&huge, 60, 0xFFFFFFF0u);

    struct Case {
        const char* name;
        std::string body;
        std::string contentType;
        int status;
    };
    // The status tells how far the upload got. 400 means the form or its Base64 could not be read,
    // 413 that the text is too long (4194305 is one character past 4 MiB), and 422 that a replay
    // was decoded but did not verify.
    const Case cases[] = {
        {"header time", ScoredTestUploadBody(time), kScoredTestContentType, 422},
        {"header distance", ScoredTestUploadBody(distance), kScoredTestContentType, 422},
        {"stream byte, check value recomputed", ScoredTestUploadBody(stream),
         kScoredTestContentType, 422},
        {"unknown route", ScoredTestUploadBody(unknown), kScoredTestContentType, 422},
        {"truncated", ScoredTestUploadBody(r800.substr(0, r800.size() - 3)), kScoredTestContentType,
         422},
        {"huge stream length", ScoredTestUploadBody(huge), kScoredTestContentType, 422},
        {"Base64 garbage", ScoredTestUploadBodyOfText("not*base64"), kScoredTestContentType, 400},
        {"missing boundary", ScoredTestUploadBody(r800), "multipart/form-data", 400},
        {"not a form", "x", "text/plain", 400},
        {"over the Base64 limit", ScoredTestUploadBodyOfText(std::string(4194305, 'A')),
         kScoredTestContentType, 413},
    };
    for (const Case& c : cases) {
        const ScoredResponse answer = Send("POST", kScoredUploadPath, c.body, c.contentType);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
        // The game recognises success by this marker, so a refusal must not contain it anywhere.
        EXPECT_EQ(answer.body.find("**ID:"), std::string::npos) << c.name;
    }
    EXPECT_EQ(db->CountRuns(), 0);

    // A forged header of a run the server knows is refused as well.
    ASSERT_FALSE(IdOf(Upload(r800)).empty());
    EXPECT_EQ(Upload(time).status, 422);
    EXPECT_EQ(db->CountRuns(), 1);
}

// A run is known by what happens in it, not by the bytes of its file. Rewritten copies must return
// the first id, or one run could fill several places of a table.
TEST_P(ScoredServiceStoreTest, EveryFormOfARunIsOneRunWithOnePlace) {
    const std::string golden = ScoredTestGolden(800);
    const std::string first = IdOf(Upload(golden));
    ASSERT_FALSE(first.empty());
    for (const ScoredTestForm& form : ScoredTestFormsOfOneRun(golden, true)) {
        EXPECT_EQ(IdOf(Upload(form.replay)), first) << form.what;
    }
    EXPECT_EQ(db->CountRuns(), 1);

    // Entered once; an altered copy is that run, which is entered already.
    ASSERT_EQ(Enter(first, "ABC").status, 200);
    const std::vector<ScoredTestForm> forms = ScoredTestFormsOfOneRun(golden, true);
    const std::string altered = IdOf(Upload(forms.back().replay));
    EXPECT_EQ(altered, first);
    EXPECT_EQ(Enter(altered, "XYZ").status, 409);
    const EEDataRec record = ScoreFile();
    EXPECT_EQ(record.routes[0].entries[0].name, 0x41424300u);
    // A time of zero marks an empty place.
    EXPECT_EQ(record.routes[0].entries[1].time, 0u) << "one run, one place";

    // The replay handed out is that run too.
    const ScoredResponse download = Send("GET", ScoredPages_ReplayPath(first));
    ASSERT_EQ(download.status, 200);
    EXPECT_EQ(IdOf(Upload(download.body)), first);
    // One byte is added after the end of the run. The stream length in word 60 must grow with it,
    // or the file is refused for its length, and the check value is made last, over the finished
    // file.
    std::string padded = download.body + std::string(1, '\x05');
    ScoredTestPutWord(&padded, 60, static_cast<uint32_t>(padded.size() - 64));
    ScoredTestResign(&padded);
    EXPECT_EQ(IdOf(Upload(padded)), first);
    EXPECT_EQ(db->CountRuns(), 1);
}

// The clock is a lambda reading now by reference, so adding to now moves the service's time
// without waiting.
TEST_P(ScoredServiceStoreTest, AnUploadLeftUnenteredExpires) {
    int64_t now = 1700000000;
    service->SetClock([&now]() { return now; });
    const std::string replay = ScoredTestGolden(803);
    const std::string id = IdOf(Upload(replay));
    ASSERT_FALSE(id.empty());
    // The limit is 86400 seconds. At 86399 the page is still served; one second later the run
    // counts as expired, though no upload has swept it away yet.
    now += 24 * 3600 - 1;
    EXPECT_EQ(EntryPage(id).status, 200);
    now += 1;
    EXPECT_EQ(EntryPage(id).status, 410);
    EXPECT_NE(EntryPage(id).body.find("expired"), std::string::npos);
    EXPECT_EQ(Enter(id, "ABC").status, 410);

    // The next upload sweeps it away; its id is still told apart from one
    // that never was, and the run may be uploaded afresh.
    const std::string other = IdOf(Upload(ScoredTestGolden(805)));
    ASSERT_FALSE(other.empty());
    // Only route 805 is left, so the upload itself removed the expired run. The answer for the old
    // id stays 410 after the row is gone, while an id never given out gets 404.
    EXPECT_EQ(db->CountRuns(), 1);
    EXPECT_EQ(EntryPage(id).status, 410);
    EXPECT_EQ(EntryPage(std::string(32, 'a')).status, 404);
    const std::string again = IdOf(Upload(replay));
    ASSERT_FALSE(again.empty());
    EXPECT_NE(again, id);
    EXPECT_EQ(Enter(again, "ABC").status, 200);

    // Entered runs never expire.
    now += 400 * 24 * 3600;
    // This upload sweeps again, 400 days on. The run of route 803 must survive because it has
    // initials.
    EXPECT_EQ(Upload(ScoredTestGolden(807)).status, 200);
    EXPECT_EQ(EntryPage(again).status, 200);
    EXPECT_EQ(ScoreFile().routes[3].entries[0].name, 0x41424300u);
}

// With a cap of two, 801 and 803 fill the first address and 805 is turned away with 429. Entering
// 801 leaves one waiting, so 807 fits. Runs 801, 803, 805 from the second address, and 807 make
// the four counted at the end.
TEST_P(ScoredServiceStoreTest, UploadsWaitingForInitialsAreCappedPerAddress) {
    settings.waitingUploadsPerAddress = 2;
    Restart();
    // Send fixes the client address, so the request is built here with the address as a parameter.
    auto from = [this](uint32_t route, const char* client) {
        ScoredRequest request;
        request.method = "POST";
        request.path = kScoredUploadPath;
        request.contentType = kScoredTestContentType;
        request.body = ScoredTestUploadBody(ScoredTestGolden(route));
        request.client = client;
        ScoredResponse response;
        service->Handle(request, &response);
        return response;
    };
    const std::string first = IdOf(from(801, "198.51.100.1"));
    ASSERT_FALSE(IdOf(from(803, "198.51.100.1")).empty());
    EXPECT_EQ(from(805, "198.51.100.1").status, 429);
    EXPECT_EQ(IdOf(from(803, "198.51.100.1")).empty(), false) << "a known run costs nothing";
    EXPECT_EQ(from(805, "198.51.100.2").status, 200) << "another address has its own";
    ASSERT_EQ(Enter(first, "ABC").status, 200);
    EXPECT_EQ(from(807, "198.51.100.1").status, 200) << "an entry makes room";
    EXPECT_EQ(db->CountRuns(), 4);
}

TEST_F(ScoredServiceTest, TheEntryFormTakesInitialsOnce) {
    const std::string id = IdOf(Upload(ScoredTestGolden(803)));
    ASSERT_FALSE(id.empty());
    // The initials decode to <b>, which are not acceptable characters. The refusal must leave the
    // run unentered, so that the player can correct the form and the next try succeeds.
    const ScoredResponse bad = Enter(id, "%3Cb%3E");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("name=\"INITIALS\""), std::string::npos) << "the form again";
    EXPECT_EQ(bad.body.find("<b>"), std::string::npos);

    const ScoredResponse entered = Enter(id, "A%26B");
    EXPECT_EQ(entered.status, 200);
    EXPECT_NE(entered.body.find("A&amp;B"), std::string::npos) << "escaped in the page";
    const ScoredResponse again = Enter(id, "XYZ");
    EXPECT_EQ(again.status, 409);
    EXPECT_NE(again.body.find("entered before"), std::string::npos);
    EXPECT_EQ(EntryPage(id).status, 200);
    EXPECT_EQ(EntryPage(id).body.find("name=\"INITIALS\""), std::string::npos)
        << "no form for an entered run";
    // The name is still A&B (41 26 42): the second entry was refused without overwriting the
    // first.
    EXPECT_EQ(ScoreFile().routes[3].entries[0].name, 0x41264200u);
}

// 32 letters a have the form of an id but were never given out; "<script>" does not even have the
// form. Both get 404, and the page must not repeat the given text as markup. A known path with the
// wrong method gets 405 instead.
TEST_F(ScoredServiceTest, UnknownIdsAndPathsAreRefused) {
    EXPECT_EQ(EntryPage(std::string(32, 'a')).status, 404);
    EXPECT_EQ(EntryPage("<script>").status, 404);
    EXPECT_EQ(EntryPage("<script>").body.find("<script>"), std::string::npos);
    EXPECT_EQ(Enter(std::string(32, 'a'), "ABC").status, 404);
    EXPECT_EQ(Send("GET", "/replay/" + std::string(32, 'a') + ".replay").status, 404);
    EXPECT_EQ(Send("GET", "/replay/../../etc/passwd.replay").status, 404);
    EXPECT_EQ(Send("GET", "/nothing").status, 404);
    const ScoredResponse wrong = Send("GET", kScoredUploadPath);
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(Send("DELETE", "/").status, 405);
    // A run not yet entered has no public replay.
    const std::string id = IdOf(Upload(ScoredTestGolden(802)));
    EXPECT_EQ(Send("GET", ScoredPages_ReplayPath(id)).status, 404);
}

// The service answers from tables it built earlier, so a removal through another connection shows
// only after CheckForChanges rebuilds them.
TEST_F(ScoredServiceTest, ModerationTakesARunOffTheTablesAndTheServerNotices) {
    const std::string replay = ScoredTestGolden(804);
    const std::string id = IdOf(Upload(replay));
    ASSERT_EQ(Enter(id, "BAD").status, 200);
    ASSERT_EQ(ScoreFile().routes[4].entries[0].name, 0x42414400u);
    // As `vantor-scored remove` does it, from its own connection.
    const std::unique_ptr<ScoredStore> moderator = OpenAnother();
    ASSERT_TRUE(moderator);
    std::string error;
    ASSERT_TRUE(moderator->RemoveRun(id, 1, &error)) << error;
    // Until the server looks (once a second), the tables stay as they were.
    EXPECT_EQ(ScoreFile().routes[4].entries[0].name, 0x42414400u);
    service->CheckForChanges();
    EXPECT_EQ(ScoreFile().routes[4].entries[0].time, 0u);
    EXPECT_EQ(Send("GET", "/").body.find(id), std::string::npos);
    // A removed run is still recognised: uploading the same replay gets 403 and no new id, and its
    // old entry page answers 410.
    EXPECT_EQ(Upload(replay).status, 403);
    EXPECT_EQ(EntryPage(id).status, 410);
}

TEST_P(ScoredServiceStoreTest, TheServerNoticesAnotherProcesssChangeWithinSeconds) {
    const std::string id = IdOf(Upload(ScoredTestGolden(802)));
    ASSERT_EQ(Enter(id, "OLD").status, 200);
    const std::unique_ptr<ScoredStore> moderator = OpenAnother();
    ASSERT_TRUE(moderator);
    std::string error;
    ASSERT_TRUE(moderator->RemoveRun(id, 1, &error)) << error;
    // The service's own watcher, not the test, makes the new tables.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ScoreFile().routes[2].entries[0].time != 0u &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(ScoreFile().routes[2].entries[0].time, 0u);
}

// HandleFromMemory returns false for whatever it does not hold, and the caller then goes to
// Handle. Where it does answer, status, body and headers must equal those of Handle, or a reply
// would depend on which path served it.
TEST_F(ScoredServiceTest, WhatIsHeldInMemoryIsAnsweredFromMemoryAsHandleWouldAnswerIt) {
    const std::string id = IdOf(Upload(ScoredTestGolden(804)));
    ASSERT_EQ(Enter(id, "MEM").status, 200);
    const struct {
        const char* method;
        std::string path;
        bool fromMemory;
    } cases[] = {
        {"GET", kScoredScorePath, true},
        {"HEAD", "http://127.0.0.1/sw/vntr/score.dat", true},
        {"GET", "/", true},
        {"GET", "/style.css", true},
        {"POST", "/", false},  // a refusal, which Handle gives
        {"GET", ScoredPages_ReplayPath(id), false},
        {"GET", kScoredEntryPath, false},
        {"POST", kScoredUploadPath, false},
        {"GET", "/nothing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        ScoredRequest request;
        request.method = c.method;
        request.path = c.path;
        request.client = "127.0.0.1";
        ScoredResponse quick, handled;
        ASSERT_EQ(service->HandleFromMemory(request, &quick), c.fromMemory);
        // After false there is no answer to compare.
        if (!c.fromMemory) continue;
        service->Handle(request, &handled);
        EXPECT_EQ(quick.status, handled.status);
        EXPECT_EQ(quick.body, handled.body);
        EXPECT_EQ(quick.headers, handled.headers);
    }
}

// Unlike the cap on waiting uploads, this limit counts attempts: the refused garbage uses up the
// second, and the third is turned away even though its run is already known.
TEST_F(ScoredServiceTest, UploadsPerAddressAreLimited) {
    settings.uploadsPerMinute = 2;
    Restart();
    const std::string replay = ScoredTestGolden(801);
    EXPECT_EQ(Upload(replay).status, 200);
    EXPECT_EQ(Upload("garbage").status, 422) << "a refused upload counts too";
    const ScoredResponse limited = Upload(replay);
    EXPECT_EQ(limited.status, 429);
    bool retry = false;
    // Retry-After tells the client when to try again; the loop looks for the header wherever it
    // stands in the list.
    for (const auto& header : limited.headers) retry |= header.first == "Retry-After";
    EXPECT_TRUE(retry);
    // Another address has its own allowance.
    ScoredRequest request;
    request.method = "POST";
    request.path = kScoredUploadPath;
    request.contentType = kScoredTestContentType;
    request.body = ScoredTestUploadBody(replay);
    request.client = "192.0.2.7";
    ScoredResponse other;
    service->Handle(request, &other);
    EXPECT_EQ(other.status, 200);
}

TEST_F(ScoredServiceTest, PagesEscapeAndForbidScripts) {
    // Both kinds of quote are escaped as well as the angle brackets and the ampersand, so the
    // result can also stand inside an attribute value.
    EXPECT_EQ(ScoredPages_Escape("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    const ScoredResponse board = Send("GET", "/");
    EXPECT_EQ(board.status, 200);
    EXPECT_EQ(board.body.find("<script"), std::string::npos);
    bool policy = false;
    for (const auto& header : board.headers) {
        if (header.first == "Content-Security-Policy") {
            // With default-src 'none' a browser loads nothing that another directive does not
            // allow by name, scripts included.
            policy = header.second.find("default-src 'none'") != std::string::npos;
        }
    }
    EXPECT_TRUE(policy);
    EXPECT_EQ(Send("GET", "/style.css").contentType, "text/css; charset=utf-8");
}

}  // namespace
