// Test helpers for the score server's two databases: a PostgreSQL server of
// the test's own (initdb and pg_ctl from Debian's postgresql package, in a
// temporary folder, listening only on a Unix socket there, stopped and
// removed when the test ends), and a store database of either kind for the
// suites that hold for both.
#ifndef VANTOR_TESTS_SCORED_STORE_TEST_SUPPORT_H
#define VANTOR_TESTS_SCORED_STORE_TEST_SUPPORT_H

#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "server/scored_db.h"
#include "server/scored_store.h"
#include "temp_dir.h"

// The newest PostgreSQL server programs installed, e.g.
// "/usr/lib/postgresql/15/bin"; empty when there are none.
inline std::string TestPgBinFolder() {
    glob_t found;
    std::string folder;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
        // Version folders sort as numbers; the longest name, then the last,
        // is the newest.
        std::string best;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string path = found.gl_pathv[i];
            if (path.size() > best.size() || (path.size() == best.size() && path > best)) {
                best = path;
            }
        }
        folder = best.substr(0, best.rfind('/'));
    }
    globfree(&found);
    return folder;
}

// Runs a program (no shell) with its output into logPath, as the postgres
// user when this test runs as root (initdb and the server refuse root);
// gives up after `seconds`. Returns its exit status, -1 when it could not
// run or took too long.
inline int TestPgRun(const std::vector<std::string>& command, const std::string& logPath,
                     int seconds) {
    std::vector<std::string> args;
    if (geteuid() == 0) args = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A PostgreSQL server for one test, reached at Uri() as the user "vantor"
// (trusted: only this machine's users can reach the socket's folder).
class TestPgServer {
public:
    TestPgServer() {
        bin_ = TestPgBinFolder();
        if (bin_.empty()) {
            error_ =
                "PostgreSQL's server programs are missing (no /usr/lib/postgresql/*/bin/initdb): "
                "install the postgresql package (tools/install-deps.sh does)";
            return;
        }
        if (!temp_.Ok()) {
            error_ = "no temporary folder";
            return;
        }
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            if (user == nullptr || chown(temp_.path.c_str(), user->pw_uid, user->pw_gid) != 0) {
                error_ = "running as root, but there is no postgres user to run the server as";
                return;
            }
        }
        log_ = temp_.File("server.log");
        data_ = temp_.File("data");
        if (TestPgRun({bin_ + "/initdb", "-D", data_, "-U", "vantor", "-A", "trust", "-E", "UTF8",
                       "--locale=C", "--no-sync"},
                      temp_.File("initdb.log"), 120) != 0) {
            error_ = "initdb failed: " + ReadTextFile(temp_.File("initdb.log"));
            return;
        }
        // Only a Unix socket, in the test's own folder: nothing listens on
        // any network address. Durability is no test's business.
        const std::string options = "-c listen_addresses='' -k " + temp_.path +
                                    " -c fsync=off -c synchronous_commit=off"
                                    " -c full_page_writes=off -c max_connections=60";
        if (TestPgRun({bin_ + "/pg_ctl", "-D", data_, "-l", log_, "-o", options, "-w", "-t", "60",
                       "start"},
                      temp_.File("pg_ctl.log"), 90) != 0) {
            error_ = "the server did not start: " + ReadTextFile(temp_.File("pg_ctl.log")) +
                     ReadTextFile(log_);
            return;
        }
        started_ = true;
    }

    ~TestPgServer() { Stop(); }
    TestPgServer(const TestPgServer&) = delete;
    TestPgServer& operator=(const TestPgServer&) = delete;

    void Stop() {
        if (!started_) return;
        started_ = false;
        TestPgRun({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "-t", "60", "stop"},
                  temp_.File("pg_ctl.log"), 90);
    }

    bool Ok() const { return started_; }
    const std::string& Error() const { return error_; }
    std::string Uri() const { return "postgresql://vantor@/postgres?host=" + temp_.path; }

    // Runs SQL (one statement or several, no values) on a connection of
    // its own; the first row's first value of the last result, if any.
    bool Exec(const std::string& sql, std::string* value = nullptr) const {
        PGconn* conn = PQconnectdb(Uri().c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (ok) {
            PGresult* result = PQexec(conn, sql.c_str());
            const ExecStatusType status = PQresultStatus(result);
            ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (!ok) ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
            if (ok && value != nullptr) {
                *value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
            }
            PQclear(result);
        } else {
            ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn);
        }
        PQfinish(conn);
        return ok;
    }

    // Every row of a query, each row's values joined by '|'.
    std::vector<std::string> Rows(const std::string& sql) const {
        std::vector<std::string> rows;
        PGconn* conn = PQconnectdb(Uri().c_str());
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            ADD_FAILURE() << sql << ": " << PQerrorMessage(conn);
        }
        for (int row = 0; row < PQntuples(result); ++row) {
            std::string line;
            for (int column = 0; column < PQnfields(result); ++column) {
                if (column > 0) line += '|';
                line += PQgetvalue(result, row, column);
            }
            rows.push_back(line);
        }
        PQclear(result);
        PQfinish(conn);
        return rows;
    }

private:
    TestTempDir temp_;  // declared first: removed after the server stopped
    std::string bin_;
    std::string data_;
    std::string log_;
    std::string error_;
    bool started_ = false;
};

enum class TestStoreKind { kSqlite, kPostgres };

inline void PrintTo(TestStoreKind kind, std::ostream* out) {
    *out << (kind == TestStoreKind::kSqlite ? "SQLite" : "PostgreSQL");
}

inline std::string TestStoreKindName(const ::testing::TestParamInfo<TestStoreKind>& info) {
    return info.param == TestStoreKind::kSqlite ? "Sqlite" : "Postgres";
}

// An empty database of one kind, and as many stores opened on it as a test
// needs (one per server, or a moderation command's).
class TestStoreDatabase {
public:
    explicit TestStoreDatabase(TestStoreKind kind) : kind_(kind) {
        if (kind == TestStoreKind::kPostgres) pg_.reset(new TestPgServer());
    }

    bool Ok() const { return temp_.Ok() && (!pg_ || pg_->Ok()); }
    std::string Error() const { return pg_ ? pg_->Error() : "no temporary folder"; }
    TestStoreKind Kind() const { return kind_; }
    std::string Target() const { return pg_ ? pg_->Uri() : temp_.File("scores.sqlite"); }
    const TestPgServer* Server() const { return pg_.get(); }
    const TestTempDir& Temp() const { return temp_; }

    std::unique_ptr<ScoredStore> Open(std::string* error,
                                      const ScoredRekeyFunction& rekey = ScoredRekeyFunction(),
                                      ScoredLog* log = nullptr) const {
        return ScoredStore_Open(Target(), rekey, log, error);
    }

private:
    TestStoreKind kind_;
    TestTempDir temp_;
    std::unique_ptr<TestPgServer> pg_;
};

#endif
