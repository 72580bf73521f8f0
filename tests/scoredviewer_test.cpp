// The score server's run viewer: its files read once and served under one
// address per set of contents, with their types, gzip for clients that take
// it and caching for good; the page that plays a run on the tables; the
// leaderboard's links to it; and what happens without a viewer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scored_test_support.h"
#include "server/scored_db.h"
#include "server/scored_http.h"
#include "server/scored_pages.h"
#include "server/scored_service.h"
#include "server/scored_viewer.h"
#include "temp_dir.h"

namespace {

// Inflates one gzip member and gives back its bytes. Failures come back as the marker texts rather
// than as a test failure here, so the caller's comparison with the expected bytes fails and prints
// which kind it was.
std::string Gunzip(const std::string& gzipped) {
    z_stream stream = z_stream();
    // 15 asks for the largest window, 32 KB, and adding 16 makes zlib take a gzip header and
    // trailer only. A bare deflate or zlib stream then ends as damaged.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "(not gzip)";
    std::string out;
    // zlib's next_in is not const by default, hence the cast; inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzipped.data()));
    stream.avail_in = static_cast<uInt>(gzipped.size());
    int result = Z_OK;
    // Each round fills at most one block. Z_OK means there may be more to come, and the end of the
    // member gives Z_STREAM_END. Input cut short stops making progress and gives Z_BUF_ERROR, so
    // the loop ends there too instead of spinning.
    while (result == Z_OK) {
        char block[4096];
        stream.next_out = reinterpret_cast<Bytef*>(block);
        stream.avail_out = sizeof block;
        result = inflate(&stream, Z_NO_FLUSH);
        // avail_out is what inflate left unused: with 96 left of 4096, the first 4000 bytes are
        // appended.
        out.append(block, sizeof block - stream.avail_out);
    }
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "(damaged gzip)";
}

// The first header of exactly this name, case included. A header that is absent and one with an
// empty value both give "", so a comparison with "" is how the tests check that a header was not
// set.
std::string Header(const ScoredResponse& response, const std::string& name) {
    for (const auto& header : response.headers) {
        if (header.first == name) return header.second;
    }
    return "";
}

// ---- Accept-Encoding and gzip ------------------------------------------------

struct EncodingCase {
    // The value of Accept-Encoding as the client sent it; "" also stands for a client that sent
    // none.
    const char* header;
    bool gzip;
};

// The rules these pin down: coding names ignore case, and x-gzip counts as gzip. A weight of 0
// refuses, while any weight above it, even 0.001, accepts. "*" speaks for gzip unless gzip is
// named itself, so "*, gzip;q=0" is a refusal. A weight that is not a number, or is above 1,
// counts as no acceptance, which costs only the compression.
const EncodingCase kEncodingCases[] = {
    {"", false},
    {"gzip", true},
    {"GZip", true},
    {"x-gzip", true},
    {"gzip, deflate, br", true},
    {"deflate, br", false},
    {"identity", false},
    {"gzip;q=0", false},
    {"gzip; q=0.001", true},
    {"br;q=1.0, gzip;q=0.5", true},
    {"*", true},
    {"*;q=0", false},
    {"*, gzip;q=0", false},
    {"br, *;q=0.1", true},
    {"gzip;q=high", false},
    {"gzip;q=2", false},
};

TEST(ScoredViewerEncoding, AcceptsGzipOnlyWhereTheClientSaysSo) {
    for (const EncodingCase& c : kEncodingCases) {
        EXPECT_EQ(ScoredViewer_AcceptsGzip(c.header), c.gzip) << "'" << c.header << "'";
    }
}

TEST(ScoredViewerEncoding, GzipRoundTrips) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(100000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string repeated(200000, 'v');
    // Four shapes of input: nothing at all, a few bytes, noise that deflate cannot shrink and so
    // comes out slightly larger than it went in, and a long run of one byte. The two long ones
    // also take Gunzip through many of its 4096 byte blocks.
    for (const std::string& bytes : {std::string(), std::string("Vantor"), noise, repeated}) {
        const std::string gzipped = ScoredViewer_Gzip(bytes);
        // Ten bytes of header and eight of checksum and length make 18. Empty input must still
        // give a whole member, not an empty string.
        ASSERT_GE(gzipped.size(), 18u);  // the smallest gzip member
        EXPECT_EQ(Gunzip(gzipped), bytes);
    }
    // The round trip alone would pass if the bytes were merely stored in a gzip wrapper. 200,000
    // equal bytes stored that way would stay above 200,000; under 1,000 shows that they were
    // really compressed.
    EXPECT_LT(ScoredViewer_Gzip(repeated).size(), 1000u);
}

// ---- the files ----------------------------------------------------------------

class ScoredViewerFiles : public ::testing::Test {
protected:
    // Writes a full set of small viewer files. It can be called again within a test to put back a
    // file that the test removed or changed.
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        Write("vantor-viewer.js", "var createVantorViewer = function () {};\n");
        // The length is given because the bytes contain zeros: built from the literal alone, the
        // string would end before its first byte and the file would be empty.
        Write("vantor-viewer.wasm", std::string("\0asm\1\0\0\0", 8));
        Write("viewer.js", "(function () {})();\n");
        Write("car.dat", "LDA archive bytes");
    }

    // Replaces the file if it is there. The stream is a temporary, closed at the end of the
    // statement, so the bytes are on disk before a following Load reads them. Binary mode keeps
    // line ends as written, which the byte for byte comparisons need.
    void Write(const char* name, const std::string& bytes) {
        std::ofstream(temp.File(name), std::ios::binary) << bytes;
    }

    // The archive goes in by its own path, apart from the folder of the viewer's files, though
    // here both lie in the same place.
    bool Load(ScoredViewer* viewer, std::string* error) {
        return viewer->Load(temp.path, temp.File("car.dat"), error);
    }

    TestTempDir temp;
};

TEST_F(ScoredViewerFiles, LoadsEveryFileWithItsTypeUnderOneAddress) {
    ScoredViewer viewer;
    std::string error;
    ASSERT_TRUE(Load(&viewer, &error)) << error;
    ASSERT_TRUE(viewer.Available());
    const std::string base = viewer.Base();
    // The address is "/viewer/", 16 characters that depend on the contents, and a closing slash: 8
    // + 16 + 1 = 25 characters. File names are appended to it directly, so the slash must be
    // there.
    ASSERT_EQ(base.size(), std::string("/viewer/").size() + 16 + 1);
    EXPECT_EQ(base.compare(0, 8, "/viewer/"), 0);
    EXPECT_EQ(base.back(), '/');

    const std::map<std::string, std::string> types = {
        {"vantor-viewer.js", "text/javascript; charset=utf-8"},
        {"vantor-viewer.wasm", "application/wasm"},
        {"viewer.js", "text/javascript; charset=utf-8"},
        {"car.dat", "application/octet-stream"},
    };
    for (const auto& type : types) {
        const ScoredViewerFile* file = viewer.Find(base + type.first);
        ASSERT_NE(file, nullptr) << type.first;
        EXPECT_EQ(file->contentType, type.second);
        EXPECT_EQ(file->bytes, ReadTextFile(temp.File(type.first.c_str())));
        // The compressed form is held beside the plain one from loading on, and must unpack to the
        // same bytes.
        EXPECT_EQ(Gunzip(file->gzipped), file->bytes);
    }
    // Together with the loop above this shows that the four files are there and nothing else from
    // the folder is.
    EXPECT_EQ(viewer.Files().size(), types.size());
    // A right name is not enough: it must follow this viewer's own base, not another key, no key
    // or no folder at all.
    for (const char* wrong : {"/viewer/0000000000000000/car.dat", "car.dat", "/viewer/car.dat"}) {
        EXPECT_EQ(viewer.Find(wrong), nullptr) << wrong;
    }
    // The base alone is not a file. Nor is a path resolved as a file system would do it:
    // "../car.dat" is simply no name on the list, although car.dat is.
    EXPECT_EQ(viewer.Find(base), nullptr);
    EXPECT_EQ(viewer.Find(base + "../car.dat"), nullptr);
    EXPECT_EQ(viewer.Find(base + "scores.sqlite"), nullptr);
}

TEST_F(ScoredViewerFiles, OtherContentsGetAnotherAddress) {
    ScoredViewer first, again, changed;
    std::string error;
    ASSERT_TRUE(Load(&first, &error)) << error;
    ASSERT_TRUE(Load(&again, &error)) << error;
    // Loading unchanged files again gives the same address, so copies that browsers keep stay good
    // when the server starts anew.
    EXPECT_EQ(first.Base(), again.Base());
    // One file of the four is enough to move all of them to a new address, so a page never mixes
    // old and new files.
    Write("viewer.js", "(function () { 'changed'; })();\n");
    ASSERT_TRUE(Load(&changed, &error)) << error;
    EXPECT_NE(first.Base(), changed.Base());
}

TEST_F(ScoredViewerFiles, AMissingFileLeavesTheViewerUnavailable) {
    for (const char* name : {"vantor-viewer.wasm", "car.dat"}) {
        SCOPED_TRACE(name);
        // Puts back what the round before removed. Without it the second round would lack the wasm
        // as well as car.dat, and the error could name the wrong file.
        SetUp();
        ASSERT_EQ(std::remove(temp.File(name).c_str()), 0);
        ScoredViewer viewer;
        std::string error;
        EXPECT_FALSE(Load(&viewer, &error));
        // The error has to name the missing file, so that whoever runs the server knows what to
        // put there.
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_FALSE(viewer.Available());
        // After a failed load nothing is half there: the base is empty, and Find must not take
        // that empty base for a match.
        EXPECT_EQ(viewer.Base(), "");
        EXPECT_EQ(viewer.Find("/viewer/"), nullptr);
    }
}

// ---- the service ----------------------------------------------------------------

class ScoredViewerService : public ScoredViewerFiles {
protected:
    // The base fixture goes first because the viewer's files must be written before Load. The two
    // services share one database and log and differ only in the viewer, so a run entered through
    // one can be asked for from the other.
    void SetUp() override {
        ScoredViewerFiles::SetUp();
        std::string error;
        ASSERT_TRUE(db.Open(temp.File("scores.sqlite"), &error)) << error;
        settings.uploadsPerMinute = 0;
        ASSERT_TRUE(Load(&viewer, &error)) << error;
        withViewer.reset(new ScoredService(settings, ScoredTestRoutes(), db, log, &viewer));
        withoutViewer.reset(new ScoredService(settings, ScoredTestRoutes(), db, log));
    }

    // Hands a request straight to the service, with no socket between, so the answer is seen as
    // Handle made it. The client address is the same for each request.
    ScoredResponse Send(ScoredService& service, const std::string& method, const std::string& path,
                        const std::string& body = "", const std::string& contentType = "",
                        const std::string& acceptEncoding = "") {
        ScoredRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.contentType = contentType;
        request.acceptEncoding = acceptEncoding;
        request.client = "127.0.0.1";
        ScoredResponse response;
        service.Handle(request, &response);
        return response;
    }

    // A golden run uploaded and, when initials are given, entered.
    std::string Uploaded(uint32_t route, const char* initials) {
        const ScoredResponse upload =
            Send(*withViewer, "POST", kScoredUploadPath,
                 ScoredTestUploadBody(ScoredTestGolden(route)), kScoredTestContentType);
        // Not an ASSERT, since those return without a value and this function returns a string.
        EXPECT_EQ(upload.status, 200) << upload.body;
        // The answer carries the run's id after five leading characters: 32 characters, the form
        // that the watch and replay paths take.
        const std::string id = upload.body.substr(5, 32);
        // Without initials the run stays uploaded but off the tables, which is the state that must
        // have no watch page.
        if (initials != nullptr) {
            const ScoredResponse entered = Send(*withViewer, "POST", kScoredEntryPath,
                                                "UNIQUE_ID=" + id + "&INITIALS=" + initials,
                                                "application/x-www-form-urlencoded");
            EXPECT_EQ(entered.status, 200) << entered.body;
        }
        return id;
    }

    // Members go in reverse order of declaration, so the services are destroyed before the viewer,
    // settings, log and database they were given. The temporary folder belongs to the base class
    // and goes last, after the database in it is closed. Keep the services declared below what
    // they use.
    ScoredDb db;
    ScoredLog log{nullptr};
    ScoredSettings settings;
    ScoredViewer viewer;
    std::unique_ptr<ScoredService> withViewer;
    std::unique_ptr<ScoredService> withoutViewer;
};

TEST_F(ScoredViewerService, ServesTheFilesCompressedOrNotAndCachedForGood) {
    const ScoredViewerFile* wasm = viewer.Find(viewer.Base() + "vantor-viewer.wasm");
    ASSERT_NE(wasm, nullptr);
    // HEAD is expected to give the same answer as GET, body included: at this level the service
    // does not drop it.
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const ScoredResponse plain =
            Send(*withViewer, method, viewer.Base() + "vantor-viewer.wasm", "", "", "br");
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.contentType, "application/wasm");
        EXPECT_EQ(plain.body, wasm->bytes);
        EXPECT_EQ(Header(plain, "Content-Encoding"), "");
        // Sent with the uncompressed answer too. One address has two forms, and a shared cache
        // must know that the request header decides which, or it could hand gzip to a client that
        // cannot read it.
        EXPECT_EQ(Header(plain, "Vary"), "Accept-Encoding");
        // 365 days of 86,400 seconds make 31,536,000. Such caching only works because changed
        // contents get a new address.
        EXPECT_EQ(Header(plain, "Cache-Control"), "public, max-age=31536000, immutable");

        const ScoredResponse gzipped =
            Send(*withViewer, method, viewer.Base() + "vantor-viewer.wasm", "", "", "gzip, br");
        EXPECT_EQ(gzipped.status, 200);
        EXPECT_EQ(Header(gzipped, "Content-Encoding"), "gzip");
        EXPECT_EQ(Gunzip(gzipped.body), wasm->bytes);
    }
    // A known file asked for with the wrong method is 405; an address that does not exist is 404.
    EXPECT_EQ(Send(*withViewer, "POST", viewer.Base() + "car.dat").status, 405);
    EXPECT_EQ(Send(*withViewer, "GET", "/viewer/0123456789abcdef/car.dat").status, 404);
    // The database does lie in the same folder as the viewer's files, so this shows that being in
    // the folder does not get a file served.
    EXPECT_EQ(Send(*withViewer, "GET", viewer.Base() + "scores.sqlite").status, 404);
    EXPECT_EQ(Send(*withoutViewer, "GET", viewer.Base() + "car.dat").status, 404);
}

TEST_F(ScoredViewerService, TheWatchPageOfARunOnTheTablesLoadsTheViewer) {
    const std::string id = Uploaded(805, "vtr");
    const ScoredResponse page = Send(*withViewer, "GET", ScoredPages_WatchPath(id));
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // The page keeps its address while the viewer's files move to new ones, so browsers must ask
    // again each time; otherwise an old page would name files that are gone.
    EXPECT_EQ(Header(page, "Cache-Control"), "no-cache");
    const std::string csp = Header(page, "Content-Security-Policy");
    // 'wasm-unsafe-eval' lets the browser compile WebAssembly without allowing eval in scripts.
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval'"), std::string::npos) << csp;
    EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos) << csp;
    // Inline script and style stay forbidden, so the page has to pass its addresses to the scripts
    // in data attributes, as checked below.
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;

    const std::string& html = page.body;
    // The title is escaped before the comparison because of the apostrophe in the time. The
    // initials went in as "vtr" and must come out as "VTR".
    for (const std::string& part :
         {ScoredPages_Escape("Route 805: 1,000m in 0'56.88 by VTR"),
          std::string("<canvas id=\"screen\""), std::string("id=\"play\""),
          std::string("id=\"restart\""), std::string("<option value=\"1\" selected>1x</option>"),
          std::string("<option value=\"2\">2x</option>"),
          std::string("<option value=\"4\">4x</option>"), std::string("id=\"frame\""),
          std::string("There is no sound here"),
          std::string("data-replay=\"" + ScoredPages_ReplayPath(id) + "\""),
          std::string("data-archive=\"" + viewer.Base() + "car.dat\""),
          std::string("<script src=\"" + viewer.Base() + "vantor-viewer.js\" defer></script>"),
          std::string("<script src=\"" + viewer.Base() + "viewer.js\" defer></script>"),
          std::string("<link rel=\"preload\" href=\"" + viewer.Base() +
                      "vantor-viewer.wasm\" as=\"fetch\" crossorigin>")}) {
        EXPECT_NE(html.find(part), std::string::npos) << part;
    }
    // The replay the page plays is the one served for download: the run.
    const std::string served = Send(*withViewer, "GET", ScoredPages_ReplayPath(id)).body;
    // The runs are compared by two of their words, not as whole files; the one at 12 is the route
    // number.
    EXPECT_EQ(ScoredTestWord(served, 4), ScoredTestWord(ScoredTestGolden(805), 4));
    EXPECT_EQ(ScoredTestWord(served, 12), 805u);
}

TEST_F(ScoredViewerService, OnlyRunsOnTheTablesHaveAWatchPage) {
    const std::string waiting = Uploaded(801, nullptr);
    EXPECT_EQ(Send(*withViewer, "GET", ScoredPages_WatchPath(waiting)).status, 404);
    const std::string removed = Uploaded(800, "RMV");
    std::string error;
    // Removed in the database itself, behind the service's back, and the service must still answer
    // 404 without being told to look for changes.
    ASSERT_TRUE(db.RemoveRun(removed, 1, &error)) << error;
    EXPECT_EQ(Send(*withViewer, "GET", ScoredPages_WatchPath(removed)).status, 404);
    // No id, one that is not hexadecimal, one that tries to climb to another file, and one of the
    // right form, 32 hexadecimal digits, that belongs to no run.
    for (const char* path : {"/watch/", "/watch/nothex", "/watch/../style.css",
                             "/watch/0123456789abcdef0123456789abcdef"}) {
        EXPECT_EQ(Send(*withViewer, "GET", path).status, 404) << path;
    }
}

TEST_F(ScoredViewerService, TheLeaderboardLinksEachRowToItsWatchPageWhenThereIsAViewer) {
    const std::string id = Uploaded(811, "KO");
    const std::string watch = "<a href=\"" + ScoredPages_WatchPath(id) + "\">watch</a>";
    const std::string download = "<a href=\"" + ScoredPages_ReplayPath(id) + "\" download>replay";
    const ScoredResponse board = Send(*withViewer, "GET", "/");
    EXPECT_NE(board.body.find(watch), std::string::npos);
    EXPECT_NE(board.body.find(download), std::string::npos);

    withoutViewer->CheckForChanges();  // the entry was the other service's
    const ScoredResponse plain = Send(*withoutViewer, "GET", "/");
    // Without a viewer the links to it go, while the download, which needs none, stays.
    EXPECT_EQ(plain.body.find("/watch/"), std::string::npos);
    EXPECT_NE(plain.body.find(download), std::string::npos);
    const ScoredResponse page = Send(*withoutViewer, "GET", ScoredPages_WatchPath(id));
    // Not 404: the run is on the tables, but this server has nothing to play it with.
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("no run viewer"), std::string::npos);
}

// Over real HTTP on the loopback: the client's Accept-Encoding reaches the
// service, and the headers go out with the file.
TEST_F(ScoredViewerService, OverHttpTheWasmComesGzippedToAClientThatAcceptsIt) {
    // Port 0 lets the system choose a free port, which the requests below take from Port(); a
    // fixed one could clash with another program.
    settings.listen = "127.0.0.1:0";
    settings.threads = 2;
    ScoredHttp http(*withViewer, settings, log);
    std::string error;
    ASSERT_TRUE(http.Start(&error)) << error;
    const std::string path = viewer.Base() + "vantor-viewer.wasm";
    const ScoredViewerFile* wasm = viewer.Find(path);
    ASSERT_NE(wasm, nullptr);
    const ScoredTestHttpAnswer gzipped = ScoredTestHttp(
        http.Port(), "GET " + path +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate\r\n"
                         "Connection: close\r\n\r\n");
    ASSERT_TRUE(gzipped.ok);
    EXPECT_EQ(gzipped.status, 200);
    EXPECT_NE(gzipped.head.find("Content-Type: application/wasm"), std::string::npos)
        << gzipped.head;
    EXPECT_NE(gzipped.head.find("Content-Encoding: gzip"), std::string::npos) << gzipped.head;
    EXPECT_NE(gzipped.head.find("Cache-Control: public, max-age=31536000, immutable"),
              std::string::npos);
    EXPECT_EQ(Gunzip(gzipped.body), wasm->bytes);

    // No Accept-Encoding at all must mean uncompressed, as the empty value does in the table of
    // cases.
    const ScoredTestHttpAnswer plain = ScoredTestHttp(
        http.Port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(plain.ok);
    // Vary names Accept-Encoding, not Content-Encoding, so that header does not trip this search.
    EXPECT_EQ(plain.head.find("Content-Encoding"), std::string::npos) << plain.head;
    EXPECT_EQ(plain.body, wasm->bytes);
    http.Stop();
}

}  // namespace

// ---- the game page ----------------------------------------------------------------

class ScoredPlayService : public ScoredViewerService {
protected:
    // Adds the game page's files to the folder that already holds the viewer's and car.dat. They
    // must be written before LoadPlay; the service then gets both sets, each with its own base.
    void SetUp() override {
        ScoredViewerService::SetUp();
        Write("play.html",
              "<!DOCTYPE html>\n<html>\n<head>\n<link rel=\"stylesheet\" href=\"play.css\">\n"
              "</head>\n<body><script src=\"vantor-play.js\"></script></body>\n</html>\n");
        Write("play.css", "body { margin: 0; }\n");
        Write("play.js", "(function () {})();\n");
        Write("play_pads.js", "(function () {})();\n");
        Write("play_files.js", "(function () {})();\n");
        Write("vantor-play.js", "var createVantorPlay = function () {};\n");
        Write("vantor-play.wasm", std::string("\0asm\1\0\0\0", 8));
        Write("play_audio.js", "window.vantorAudio = null;\n");
        Write("play_audio_worklet.js", "registerProcessor('x', class {});\n");
        std::string error;
        ASSERT_TRUE(play.LoadPlay(temp.path, temp.File("car.dat"), &error)) << error;
        withPlay.reset(new ScoredService(settings, ScoredTestRoutes(), db, log, &viewer, &play));
    }

    // The same class as the viewer, filled by LoadPlay instead of Load, which gives it a base
    // under "/play/". It stands above withPlay so that it outlives the service.
    ScoredViewer play;
    std::unique_ptr<ScoredService> withPlay;
};

TEST_F(ScoredPlayService, ThePageNamesItsFilesUnderTheirContentsAddress) {
    ASSERT_TRUE(play.Available());
    EXPECT_EQ(play.Base().compare(0, 6, "/play/"), 0);
    EXPECT_EQ(play.Base().size(), std::string("/play/").size() + 16 + 1);
    const ScoredResponse page = Send(*withPlay, "GET", "/play");
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    // "/play" is a fixed address whose contents change, so unlike the files it must be checked
    // with the server on each visit.
    EXPECT_EQ(Header(page, "Cache-Control"), "no-cache");
    // Everything the page names resolves under the base, which comes first.
    const size_t base = page.body.find("<base href=\"" + play.Base() + "\">");
    ASSERT_NE(base, std::string::npos) << page.body;
    // A base element has to stand before the addresses it is to govern, and inside the head. The
    // order checked is therefore head, base, then the stylesheet's link.
    EXPECT_LT(base, page.body.find("play.css"));
    EXPECT_GT(base, page.body.find("<head>"));
    const std::string csp = Header(page, "Content-Security-Policy");
    // The semicolon after style-src 'self' is part of the check: it shows that the directive ends
    // there and allows no other source. base-uri 'self' is needed for the page's own base element
    // to take effect.
    for (const char* part : {"default-src 'none'", "script-src 'self' 'wasm-unsafe-eval'",
                             "connect-src 'self'", "style-src 'self';", "base-uri 'self'",
                             "frame-ancestors 'none'"}) {
        EXPECT_NE(csp.find(part), std::string::npos) << part << " in " << csp;
    }
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
}

struct PlayFileCase {
    const char* name;
    const char* type;
};

TEST_F(ScoredPlayService, ServesEveryFileOfThePageAndTheServersOwnArchive) {
    const PlayFileCase cases[] = {
        {"play.html", "text/html; charset=utf-8"},
        {"play.css", "text/css; charset=utf-8"},
        {"play.js", "text/javascript; charset=utf-8"},
        {"play_pads.js", "text/javascript; charset=utf-8"},
        {"play_files.js", "text/javascript; charset=utf-8"},
        {"vantor-play.js", "text/javascript; charset=utf-8"},
        {"vantor-play.wasm", "application/wasm"},
        {"play_audio.js", "text/javascript; charset=utf-8"},
        {"play_audio_worklet.js", "text/javascript; charset=utf-8"},
        {"car.dat", "application/octet-stream"},
    };
    for (const PlayFileCase& file : cases) {
        SCOPED_TRACE(file.name);
        const ScoredResponse plain = Send(*withPlay, "GET", play.Base() + file.name);
        EXPECT_EQ(plain.status, 200);
        EXPECT_EQ(plain.contentType, file.type);
        // play.html is compared as well: under the base it comes exactly as on disk, without the
        // base element that "/play" puts in.
        EXPECT_EQ(plain.body, ReadTextFile(temp.File(file.name)));
        EXPECT_EQ(Header(plain, "Cache-Control"), "public, max-age=31536000, immutable");
        const ScoredResponse gzipped =
            Send(*withPlay, "GET", play.Base() + file.name, "", "", "gzip");
        EXPECT_EQ(Header(gzipped, "Content-Encoding"), "gzip");
        EXPECT_EQ(Gunzip(gzipped.body), plain.body);
    }
    // The viewer's files share the folder, so an equal count shows that LoadPlay did not pick them
    // up.
    EXPECT_EQ(play.Files().size(), std::size(cases));
    // The viewer's files are not the page's, nor the other way round.
    EXPECT_EQ(Send(*withPlay, "GET", play.Base() + "viewer.js").status, 404);
    EXPECT_EQ(Send(*withPlay, "GET", viewer.Base() + "play.js").status, 404);
    EXPECT_EQ(Send(*withPlay, "GET", play.Base() + "../car.dat").status, 404);
    // The page is at "/play" alone; with a slash it is the beginning of a file's address, and no
    // file has an empty name.
    EXPECT_EQ(Send(*withPlay, "GET", "/play/").status, 404);
    EXPECT_EQ(Send(*withPlay, "POST", "/play").status, 405);
}

TEST_F(ScoredPlayService, WithoutAGamePageThePageSaysSo) {
    const ScoredResponse page = Send(*withViewer, "GET", "/play");
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("no game page"), std::string::npos) << page.body;
    // The files were loaded into play, but this service was never given it, so their address means
    // nothing here.
    EXPECT_EQ(Send(*withViewer, "GET", play.Base() + "play.js").status, 404);
    // A page without a head has nowhere for its base: not served half-made.
    Write("play.html", "<html><body>no head</body></html>\n");
    ScoredViewer headless;
    std::string error;
    // Loading succeeds, since the file is there; the absent head shows only in the answer to
    // "/play", which is 503.
    ASSERT_TRUE(headless.LoadPlay(temp.path, temp.File("car.dat"), &error)) << error;
    ScoredService service(settings, ScoredTestRoutes(), db, log, &viewer, &headless);
    EXPECT_EQ(Send(service, "GET", "/play").status, 503);
}

TEST_F(ScoredPlayService, ThePagesPartsComeInScriptsOfTheirOwn) {
    struct ScriptCase {
        const char* name;
        bool served;
    };
    // A part's name is "play_", then at least one lower case letter, digit or underscore, then
    // ".js" at the very end. "play_.js" has nothing in the middle, "play_x.js.map" goes on after
    // the ending, and a capital or a hyphen rules a name out.
    const ScriptCase cases[] = {
        {"play_online.js", true},  {"play_pads_2.js", true}, {"play_.js", false},
        {"play_Online.js", false}, {"play-x.js", false},     {"play_x.js.map", false},
        {"play_x.txt", false},     {"other.js", false},
    };
    // Each file contains its own name, so the comparison of bodies below would notice two scripts
    // swapped.
    for (const ScriptCase& script : cases) Write(script.name, std::string("// ") + script.name);
    ScoredViewer parts;
    std::string error;
    ASSERT_TRUE(parts.LoadPlay(temp.path, temp.File("car.dat"), &error)) << error;
    ScoredService service(settings, ScoredTestRoutes(), db, log, &viewer, &parts);
    for (const ScriptCase& script : cases) {
        SCOPED_TRACE(script.name);
        const ScoredResponse answer = Send(service, "GET", parts.Base() + script.name);
        EXPECT_EQ(answer.status, script.served ? 200 : 404);
        if (script.served) {
            EXPECT_EQ(answer.contentType, "text/javascript; charset=utf-8");
            EXPECT_EQ(answer.body, std::string("// ") + script.name);
        }
    }
    std::vector<std::string> names;
    for (const ScoredViewerFile& file : parts.Files()) names.push_back(file.name);
    // Sorted because adjacent_find sees only neighbours; equal names must stand side by side to be
    // found.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a file twice";
    std::vector<std::string> expected(std::begin(kScoredPlayFileNames),
                                      std::end(kScoredPlayFileNames));
    expected.push_back("car.dat");
    // The fixture's own part scripts, and those of the cases.
    for (const char* fixture :
         {"play_pads.js", "play_files.js", "play_audio.js", "play_audio_worklet.js"}) {
        expected.push_back(fixture);
    }
    for (const ScriptCase& script : cases) {
        if (script.served) expected.push_back(script.name);
    }
    std::sort(expected.begin(), expected.end());
    // Repeats are dropped only from the expected list, where a script may come both from the fixed
    // names and from the lists here. The loaded names are left as they are, so a file loaded twice
    // still fails.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(names, expected) << "the fixed files, the scripts and car.dat, each once";
    // Another script's contents are another address: no browser keeps the old.
    EXPECT_NE(parts.Base(), play.Base());
    Write("play_online.js", "// changed");
    ScoredViewer changed;
    ASSERT_TRUE(changed.LoadPlay(temp.path, temp.File("car.dat"), &error)) << error;
    EXPECT_NE(changed.Base(), parts.Base());

    // A folder with more scripts than any page has is not a page's.
    for (int i = 0; i < 32; ++i) Write(("play_many" + std::to_string(i) + ".js").c_str(), "//");
    ScoredViewer crowded;
    // The 32 new scripts come on top of the six parts already in the folder. The load must fail as
    // a whole, not take some of them and leave a page with parts missing.
    EXPECT_FALSE(crowded.LoadPlay(temp.path, temp.File("car.dat"), &error));
    EXPECT_NE(error.find("page scripts"), std::string::npos) << error;
    EXPECT_FALSE(crowded.Available());
}

TEST_F(ScoredPlayService, AMissingFileLeavesThePageUnavailable) {
    // The fixture's own play was loaded before this, so a fresh one is needed to meet the gap.
    ASSERT_EQ(std::remove(temp.File("vantor-play.wasm").c_str()), 0);
    ScoredViewer missing;
    std::string error;
    EXPECT_FALSE(missing.LoadPlay(temp.path, temp.File("car.dat"), &error));
    EXPECT_NE(error.find("vantor-play.wasm"), std::string::npos) << error;
    EXPECT_FALSE(missing.Available());
}
