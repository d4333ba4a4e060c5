// The record store, the same cases against SQLite and a throw-away
// PostgreSQL server: schema versions, pool imports, claims that never give
// a row twice (many processes at once), and idempotent history records.
#include "pg_server.h"
#include "store.h"
#include "store_csv.h"
#include "temp_dir.h"

#include <chrono>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <set>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

pg_server *shared_pg()
{
    std::string error;
    pg_server *s = pg_shared_server(&error);
    if (!s)
        ADD_FAILURE() << "PostgreSQL for the tests: " << error;
    return s;
}

struct store_case : ::testing::TestWithParam<const char *> {
    temp_cwd dir;
    std::string url;
    void SetUp() override
    {
        static int n = 0;
        if (std::string(GetParam()) == "sqlite") {
            url = dir.path() + "/sub/history.sqlite";
        } else {
            ASSERT_TRUE(shared_pg());
            url =
                shared_pg()->create_db("t" + std::to_string(getpid()) + "_" + std::to_string(++n));
            ASSERT_FALSE(url.empty()) << shared_pg()->error();
        }
    }
    std::unique_ptr<store> open()
    {
        std::string error;
        auto s = store_open(url, &error);
        EXPECT_TRUE(s) << error;
        return s;
    }
    // Raw SQL beside the store, as another program would run it.
    void raw(const std::string &sql)
    {
        if (std::string(GetParam()) == "sqlite") {
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(url.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        } else {
            PGconn *c = PQconnectdb(url.c_str());
            PGresult *r = PQexec(c, sql.c_str());
            EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
            PQclear(r);
            PQfinish(c);
        }
    }
    bool pg() const { return std::string(GetParam()) == "postgresql"; }
    // Another session's transaction holding what `sql` locks: a slow import.
    struct holder {
        PGconn *pg = nullptr;
        sqlite3 *lite = nullptr;
        holder(store_case &t, const std::string &sql)
        {
            if (t.pg()) {
                pg = PQconnectdb(t.url.c_str());
                PQclear(PQexec(pg, ("BEGIN; " + sql).c_str()));
            } else {
                sqlite3_open(t.url.c_str(), &lite);
                sqlite3_exec(lite, ("BEGIN IMMEDIATE; " + sql).c_str(), nullptr, nullptr, nullptr);
            }
        }
        // Until `n` sessions wait for a lock (PostgreSQL), then commits.
        void release(int n)
        {
            if (lite) {
                EXPECT_EQ(sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
                sqlite3_close(lite);
                return;
            }
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int waiting = 0;
            while (waiting < n && std::chrono::steady_clock::now() < end) {
                PQclear(PQexec(pg, "SELECT pg_stat_clear_snapshot()"));
                PGresult *r = PQexec(pg, "SELECT COUNT(*) FROM pg_stat_activity WHERE "
                                         "wait_event_type = 'Lock' AND "
                                         "datname = current_database()");
                waiting = std::atoi(PQgetvalue(r, 0, 0));
                PQclear(r);
            }
            EXPECT_EQ(waiting, n);
            PQclear(PQexec(pg, "COMMIT"));
            PQfinish(pg);
        }
    };
};

store_row row(std::vector<std::string> values, std::string mid = "")
{
    store_row r;
    r.values = std::move(values);
    r.held_by = std::move(mid);
    return r;
}

TEST_P(store_case, schema_is_made_once_and_a_newer_one_is_refused)
{
    {
        auto s = open();
        ASSERT_TRUE(s);
        EXPECT_STREQ(s->kind(), GetParam());
    }
    if (std::string(GetParam()) == "sqlite") {
        struct stat st;
        ASSERT_EQ(stat(url.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat((dir.path() + "/sub").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    ASSERT_TRUE(open()); // opened again: the schema is there, nothing to do
    raw("UPDATE modcfg_schema SET version = 99");
    std::string error;
    EXPECT_FALSE(store_open(url, &error));
    EXPECT_NE(error.find("version 99, newer"), std::string::npos) << error;
    // An older schema is brought up to date.
    raw("UPDATE modcfg_schema SET version = 1; ALTER TABLE pools DROP COLUMN secrets; "
        "ALTER TABLE pool_rows DROP COLUMN last_time");
    EXPECT_TRUE(store_open(url, &error)) << error;
    // Without its version table it is some other program's: refused.
    raw("DROP TABLE modcfg_schema");
    EXPECT_FALSE(store_open(url, &error));
    EXPECT_NE(error.find("not a modcfg database"), std::string::npos) << error;
}

TEST_P(store_case, import_is_idempotent_appends_and_guards_held_rows)
{
    auto s = open();
    ASSERT_TRUE(s);
    const std::vector<std::string> cols = {"NAME", "IP"};
    std::vector<store_row> rows = {row({"a", "10.0.0.1"}), row({"b", "10.0.0.2"}),
                                   row({"c", "10.0.0.3"}, "MIDC")};
    std::string error;
    ASSERT_EQ(s->pool_import("line", cols, rows, &error), store_status::ok) << error;
    ASSERT_EQ(s->pool_import("line", cols, rows, &error), store_status::ok) << error;
    std::vector<store_pool_info> pools;
    ASSERT_TRUE(s->pool_list(&pools, &error)) << error;
    ASSERT_EQ(pools.size(), 1u);
    EXPECT_EQ(pools[0].rows, 3);
    EXPECT_EQ(pools[0].free, 2);
    EXPECT_EQ(pools[0].held, 0);

    store_row got;
    ASSERT_EQ(s->pool_claim("line", "M1", &got, &error), store_claim::got) << error;
    EXPECT_EQ(got.seq, 1);
    // Rows added at the end are added; a row not taken may change.
    rows.push_back(row({"d", "10.0.0.4"}));
    rows[1].values[1] = "10.0.0.22";
    ASSERT_EQ(s->pool_import("line", cols, rows, &error), store_status::ok) << error;
    std::vector<std::string> c;
    std::vector<store_row> have;
    store_import_options secret;
    secret.secret_columns = {"IP"};
    ASSERT_EQ(s->pool_import("line", cols, rows, secret, &error), store_status::ok) << error;
    store_pool_info info;
    ASSERT_EQ(s->pool_get("line", &info, &have, &error), store_status::ok);
    EXPECT_EQ(info.secret_columns, secret.secret_columns);
    ASSERT_EQ(s->pool_get("line", &c, &have, &error), store_status::ok);
    ASSERT_EQ(have.size(), 4u);
    EXPECT_EQ(have[1].values[1], "10.0.0.22");
    EXPECT_EQ(have[0].held_by, "M1");

    // The held row changed, or removed: refused, naming it; nothing changes.
    store_import_options says_no;
    says_no.check = [](const std::vector<std::string> &, const std::vector<store_row> &r,
                       std::string *e) {
        *e = "template refuses " + std::to_string(r.size()) + " rows";
        return false;
    };
    const std::string long_cell(STORE_CELL_MAX + 1, 'x');
    const struct {
        const char *what;
        std::vector<store_row> rows;
        std::vector<std::string> cols;
        const char *named;
        store_import_options options = {};
    } refused[] = {
        {"changed",
         {row({"a", "10.0.0.9"}), rows[1], rows[2], rows[3]},
         cols,
         "row 1 (held by M1) is changed"},
        {"removed", {}, cols, "row 1 (held by M1) is missing"},
        {"columns", rows, {"NAME", "ADDR"}, "has the columns NAME,IP"},
        {"MID twice",
         {rows[0], rows[1], rows[2], rows[3], row({"e", "x"}, "MIDC")},
         cols,
         "row 5: MID MIDC"},
        {"long cell",
         {rows[0], rows[1], rows[2], rows[3], row({"e", long_cell})},
         cols,
         "row 5, column IP: 4097 bytes"},
        {"empty",
         {rows[0], rows[1], rows[2], rows[3], row({"", ""})},
         cols,
         "row 5: every cell is empty"},
        {"template",
         {rows[0], rows[1], rows[2], rows[3], row({"e", "x"})},
         cols,
         "template refuses 5 rows",
         says_no},
    };
    for (const auto &r : refused) {
        error.clear();
        EXPECT_EQ(s->pool_import("line", r.cols, r.rows, r.options, &error), store_status::refused)
            << r.what;
        EXPECT_NE(error.find(r.named), std::string::npos) << r.what << ": " << error;
    }
    ASSERT_EQ(s->pool_get("line", &c, &have, &error), store_status::ok);
    EXPECT_EQ(have.size(), 4u);
    EXPECT_EQ(have[0].values[1], "10.0.0.1");
    EXPECT_EQ(s->pool_import("nothing", cols, rows, says_no, &error), store_status::refused);
    EXPECT_EQ(s->pool_get("nothing", &c, &have, &error), store_status::refused);
}

TEST_P(store_case, a_module_keeps_its_row_and_bound_rows_wait_for_their_module)
{
    auto s = open();
    ASSERT_TRUE(s);
    std::string error;
    ASSERT_EQ(
        s->pool_import("p", {"V"}, {row({"one"}), row({"two"}, "BOUND"), row({"three"})}, &error),
        store_status::ok);
    const struct {
        const char *mid;
        store_claim claim;
        long seq;
    } steps[] = {
        {"A", store_claim::got, 1},     {"A", store_claim::got, 1}, // again: the same row
        {"BOUND", store_claim::got, 2}, {"B", store_claim::got, 3},
        {"C", store_claim::none, 0},    {"B", store_claim::got, 3},
    };
    for (const auto &st : steps) {
        store_row r;
        EXPECT_EQ(s->pool_claim("p", st.mid, &r, &error), st.claim) << st.mid << " " << error;
        EXPECT_EQ(r.seq, st.seq) << st.mid;
    }
    ASSERT_TRUE(s->pool_set_result("p", 3, "verified", "2026-01-01T00:00:00Z", &error));
    // A record begun earlier, arriving late, leaves the newer result.
    store_record late;
    late.id = "late";
    late.time = "2000-01-01T00:00:00.000000Z";
    late.pool = "p";
    late.seq = 3;
    late.result = "mismatch";
    ASSERT_TRUE(s->history_add(late, &error)) << error;
    std::vector<std::string> c;
    std::vector<store_row> have;
    ASSERT_EQ(s->pool_get("p", &c, &have, &error), store_status::ok);
    EXPECT_EQ(have[2].last_result, "verified");
    EXPECT_FALSE(have[1].held_since.empty());
}

TEST_P(store_case, many_processes_claiming_at_once_never_share_a_row)
{
    constexpr int workers = 16, per_worker = 10, rows = 200;
    {
        auto s = open();
        ASSERT_TRUE(s);
        std::vector<store_row> r;
        for (int i = 0; i < rows; i++)
            r.push_back(row({std::to_string(i)}));
        std::string error;
        ASSERT_EQ(s->pool_import("big", {"N"}, r, &error), store_status::ok) << error;
    }
    std::vector<pid_t> pids;
    for (int w = 0; w < workers; w++) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::string error;
            auto s = store_open(url, &error);
            int bad = s ? 0 : 1;
            for (int i = 0; s && i < per_worker; i++) {
                store_row r;
                const std::string mid = "W" + std::to_string(w) + "-" + std::to_string(i);
                if (s->pool_claim("big", mid, &r, &error) != store_claim::got)
                    bad++;
            }
            _exit(bad);
        }
        pids.push_back(pid);
    }
    for (pid_t p : pids) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto s = open();
    std::vector<std::string> c;
    std::vector<store_row> have;
    std::string error;
    ASSERT_EQ(s->pool_get("big", &c, &have, &error), store_status::ok);
    std::set<std::string> holders;
    long held = 0;
    for (const auto &r : have)
        if (!r.held_by.empty()) {
            held++;
            holders.insert(r.held_by);
            // Rows are given in order: none after the last taken stays free.
            EXPECT_LE(r.seq, workers * per_worker);
        }
    EXPECT_EQ(held, workers * per_worker);
    EXPECT_EQ(holders.size(), static_cast<size_t>(workers * per_worker));
}

TEST_P(store_case, history_keeps_one_record_per_id_newest_first)
{
    auto s = open();
    ASSERT_TRUE(s);
    std::string error;
    store_record a;
    a.id = "id-a";
    a.time = "2026-01-01T10:00:00.000000Z";
    a.mid = "M1";
    a.result = "verified";
    a.pool = "p";
    a.seq = 4;
    a.seconds = 1.25;
    a.restarted = true;
    a.settings = R"([{"setting":"WAKEY","sent":"WPA2PSK,AES,***"}])";
    store_record b = a;
    b.id = "id-b";
    b.time = "2026-01-02T10:00:00.000000Z";
    b.result = "mismatch";
    store_record c = a;
    c.id = "id-c";
    c.mid = "M2";
    c.pool.clear();
    c.seq = 0;
    for (const auto *r : {&a, &b, &a, &c, &b})
        ASSERT_TRUE(s->history_add(*r, &error)) << error;
    std::vector<store_record> got;
    ASSERT_TRUE(s->history_list("M1", "", &got, &error)) << error;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, "id-b");
    EXPECT_EQ(got[1].id, "id-a");
    EXPECT_EQ(got[1].seq, 4);
    EXPECT_EQ(got[1].seconds, 1.25);
    EXPECT_TRUE(got[1].restarted);
    EXPECT_EQ(got[1].settings, a.settings);
    ASSERT_TRUE(s->history_list("", "2026-01-01T12:00:00Z", &got, &error));
    EXPECT_EQ(got.size(), 1u);
    ASSERT_TRUE(s->history_list("", "", &got, &error));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].id, "id-c");
    EXPECT_EQ(got[1].pool, "");
    EXPECT_EQ(got[1].seq, 0);
    // Begun, shown interrupted once it is old, completed once by its id.
    store_record d = a;
    d.id = "id-d";
    d.mid = "M3";
    d.time = "2026-01-03T10:00:00.000000Z";
    ASSERT_TRUE(s->history_begin(d, &error)) << error;
    store_history_query q;
    q.limit = 1;
    q.interrupted_before = "2026-01-04";
    std::vector<std::string> seen;
    auto each = [&](const store_record &r) {
        seen.push_back(r.id + " " + r.result);
        return true;
    };
    ASSERT_TRUE(s->history_each(q, each, &error)) << error;
    d.result = "verified";
    ASSERT_TRUE(s->history_add(d, &error));
    d.result = "mismatch";
    ASSERT_TRUE(s->history_add(d, &error));
    ASSERT_TRUE(s->history_each(q, each, &error));
    EXPECT_EQ(seen, (std::vector<std::string>{"id-d interrupted", "id-d verified"}));
    store_options ro;
    ro.read_only = true;
    auto reader = store_open(url, ro, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(reader->history_list("", "", &got, &error)) << error;
    EXPECT_FALSE(reader->history_add(c, &error));
    ASSERT_TRUE(s->history_remove("id-a", &error));
    ASSERT_TRUE(s->history_list("M1", "", &got, &error));
    EXPECT_EQ(got.size(), 1u);
}

TEST_P(store_case, a_claim_waits_for_an_import_and_every_wait_is_bounded)
{
    auto s = open();
    ASSERT_TRUE(s);
    std::string error;
    ASSERT_EQ(s->pool_import("p", {"V"}, {row({"a"}), row({"b"})}, &error), store_status::ok);
    holder import(*this, pg() ? "SELECT * FROM pools FOR UPDATE; SELECT * FROM pool_rows "
                                "FOR UPDATE; LOCK TABLE history"
                              : "UPDATE pool_rows SET vals = vals");
    store_options quick;
    quick.lock_timeout_ms = 300;
    auto q = store_open(url, quick, &error);
    ASSERT_TRUE(q) << error;
    store_row r;
    EXPECT_EQ(q->pool_claim("p", "M1", &r, &error), store_claim::failed);
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    store_record rec;
    rec.id = "r";
    EXPECT_FALSE(q->history_begin(rec, &error));
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    store_claim got = store_claim::failed;
    std::thread claim([&] {
        std::string e;
        store_row row;
        got = s->pool_claim("p", "M2", &row, &e);
    });
    import.release(1);
    claim.join();
    EXPECT_EQ(got, store_claim::got);
}

TEST_P(store_case, imports_of_one_pool_at_once_keep_every_row_appended)
{
    if (!pg())
        return; // SQLite's imports take turns from their first read on
    auto s = open();
    ASSERT_TRUE(s);
    holder first(*this, "INSERT INTO pools (name, columns, created) VALUES ('n', 'V', 'x')");
    const std::vector<std::vector<store_row>> files = {
        {row({"base"}), row({"a"})}, {row({"base"}), row({"a"})}, {row({"base"}), row({"b"})}};
    std::vector<store_status> st(files.size(), store_status::failed);
    std::vector<std::thread> imports;
    for (size_t i = 0; i < files.size(); i++)
        imports.emplace_back([&, i] {
            std::string e;
            auto t = store_open(url, &e);
            st[i] = t ? t->pool_import("n", {"V"}, files[i], &e) : store_status::failed;
        });
    first.release(static_cast<int>(files.size()));
    for (auto &t : imports)
        t.join();
    EXPECT_EQ(st, std::vector<store_status>(files.size(), store_status::ok));
    std::vector<std::string> c, vals;
    std::vector<store_row> have;
    std::string error;
    ASSERT_EQ(s->pool_get("n", &c, &have, &error), store_status::ok);
    for (const auto &h : have)
        vals.push_back(h.values[0]);
    ASSERT_EQ(vals.size(), 3u);
    EXPECT_EQ(vals[0], "base");
    EXPECT_EQ(std::set<std::string>(vals.begin() + 1, vals.end()),
              (std::set<std::string>{"a", "b"}));
}

INSTANTIATE_TEST_SUITE_P(both, store_case, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return std::string(info.param); });

TEST(store_open_url, unknown_kinds_and_unreachable_servers_say_why)
{
    std::string error;
    EXPECT_FALSE(store_open("mysql://x/y", &error));
    EXPECT_NE(error.find("not a database"), std::string::npos);
    error.clear();
    EXPECT_FALSE(store_open("postgresql:///nodb?host=/nonexistent-dir", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(store_url_shown("postgresql://line:secret@db.example/modcfg"),
              "postgresql://line:***@db.example/modcfg");
    EXPECT_EQ(store_url_shown("postgresql://line@db/modcfg"), "postgresql://line@db/modcfg");
}

TEST(store_open_url, a_database_is_named_by_what_it_is_and_no_message_shows_its_password)
{
    const std::string id = store_identity("postgresql://line@db.example:5432/modcfg");
    for (const char *same : {"postgresql://line:S3cr3t-pw@db.example/modcfg?application_name=x",
                             "postgres://db.example/modcfg?user=line&password=S3cr3t-pw",
                             "postgresql:///modcfg?host=db.example&user=line&port=5432"})
        EXPECT_EQ(store_identity(same), id) << same;
    EXPECT_NE(store_identity("postgresql://line@db.example/other"), id);
    EXPECT_EQ(id.find("S3cr3t"), std::string::npos);
    temp_cwd dir;
    EXPECT_EQ(store_identity("h.sqlite"), store_identity("sqlite:" + dir.path() + "/./h.sqlite"));
    const struct {
        const char *url, *password;
    } urls[] = {
        {"postgresql://line:S3cr3t-pw@[::1:55432/line", "S3cr3t-pw"},
        {"postgresql://line:100%secret@/db?host=/nonexistent-dir", "100%secret"},
        {"postgresql://line:pa/ss-S3@/db?host=/nonexistent-dir", "\"pa\""},
        {"postgresql://line:p%2Fw-S3@/db?host=/nonexistent-dir", "p/w-S3"},
        {"postgresql:///db?host=/nonexistent-dir&password=S3cr3t-pw", "S3cr3t-pw"},
    };
    for (const auto &u : urls) {
        std::string error;
        EXPECT_FALSE(store_open(u.url, &error));
        EXPECT_FALSE(error.empty());
        for (const std::string &text : {error, store_url_shown(u.url)})
            EXPECT_EQ(text.find(u.password), std::string::npos) << text;
    }
}

TEST(store_pg, a_server_that_stops_answering_fails_the_statement_in_time)
{
    ASSERT_TRUE(shared_pg());
    const std::string url = shared_pg()->create_db("frozen" + std::to_string(getpid()));
    store_options quick;
    quick.statement_timeout_ms = 200;
    std::string error;
    auto s = store_open(url + "&application_name=frozen", quick, &error);
    ASSERT_TRUE(s) << error;
    PGconn *c = PQconnectdb(url.c_str());
    PGresult *r = PQexec(c, "SELECT pid FROM pg_stat_activity WHERE application_name = 'frozen'");
    ASSERT_EQ(PQntuples(r), 1) << PQerrorMessage(c);
    const pid_t backend = std::atoi(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(c);
    ASSERT_EQ(kill(backend, SIGSTOP), 0);
    std::vector<store_pool_info> pools;
    EXPECT_FALSE(s->pool_list(&pools, &error));
    kill(backend, SIGCONT);
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    EXPECT_TRUE(s->lost());
}

TEST(store_sqlite_file, another_programs_file_is_left_as_it_is_and_reading_needs_no_write)
{
    temp_cwd dir;
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open("foreign.sqlite", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE history (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = read_file("foreign.sqlite");
    std::string error;
    EXPECT_FALSE(store_open("foreign.sqlite", &error));
    EXPECT_NE(error.find("not a modcfg database"), std::string::npos) << error;
    EXPECT_EQ(read_file("foreign.sqlite"), before);
    EXPECT_FALSE(file_exists("foreign.sqlite-wal"));

    // A file anyone may write in a directory only its owner may: read as
    // another user (as root the tests have to become one).
    {
        auto s = store_open("ro/h.sqlite", &error);
        ASSERT_TRUE(s) << error;
        store_record r;
        r.id = "r1";
        r.time = store_now();
        ASSERT_TRUE(s->history_add(r, &error)) << error;
    }
    ASSERT_EQ(chmod("ro/h.sqlite", 0666) | chmod("ro", 0755) | chmod(".", 0755), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(9);
        std::string e;
        if (store_open("ro/h.sqlite", &e)) // writing: cannot
            _exit(8);
        store_options ro;
        ro.read_only = true;
        auto s = store_open("ro/h.sqlite", ro, &e);
        std::vector<store_record> recs;
        _exit(s && s->history_list("", "", &recs, &e) && recs.size() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(store_csv, fields_round_trip_through_rfc4180)
{
    std::vector<std::vector<std::string>> recs;
    std::string error;
    ASSERT_TRUE(csv_parse("\xEF\xBB\xBFNAME,NOTE\r\n\"a,b\",\"say \"\"hi\"\"\nthere\"\r\nc,\n",
                          recs, &error));
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[0], (std::vector<std::string>{"NAME", "NOTE"}));
    EXPECT_EQ(recs[1], (std::vector<std::string>{"a,b", "say \"hi\"\nthere"}));
    EXPECT_EQ(recs[2], (std::vector<std::string>{"c", ""}));
    std::vector<std::vector<std::string>> back;
    ASSERT_TRUE(csv_parse(csv_line(recs[1]), back, nullptr));
    EXPECT_EQ(back[0], recs[1]);
    EXPECT_FALSE(csv_parse("a,\"b\nc", recs, &error));
    EXPECT_NE(error.find("never closed"), std::string::npos);
    EXPECT_FALSE(csv_parse("a,\"b\"x\n", recs, &error));
    EXPECT_NE(error.find("line 1"), std::string::npos);
    ASSERT_TRUE(csv_parse("A,B\n,\n\na,\n,\n", recs, &error));
    EXPECT_EQ(csv_drop_empty(recs), 2u); // the blank line goes unsaid
    EXPECT_EQ(recs.size(), 2u);
}

} // namespace
