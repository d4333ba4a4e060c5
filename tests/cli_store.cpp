// The record store, the same cases against SQLite and a throw-away
// PostgreSQL server: schema versions, pool imports, claims that never give
// a row twice (many processes at once), and idempotent history records.
#include "pg_server.h"
#include "store.h"
#include "store_csv.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    ASSERT_EQ(s->pool_get("line", &c, &have, &error), store_status::ok);
    ASSERT_EQ(have.size(), 4u);
    EXPECT_EQ(have[1].values[1], "10.0.0.22");
    EXPECT_EQ(have[0].held_by, "M1");

    // The held row changed, or removed: refused, naming it; nothing changes.
    const struct {
        const char *what;
        std::vector<store_row> rows;
        std::vector<std::string> cols;
        const char *named;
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
    };
    for (const auto &r : refused) {
        error.clear();
        EXPECT_EQ(s->pool_import("line", r.cols, r.rows, &error), store_status::refused) << r.what;
        EXPECT_NE(error.find(r.named), std::string::npos) << r.what << ": " << error;
    }
    ASSERT_EQ(s->pool_get("line", &c, &have, &error), store_status::ok);
    EXPECT_EQ(have.size(), 4u);
    EXPECT_EQ(have[0].values[1], "10.0.0.1");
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
    ASSERT_TRUE(s->pool_set_result("p", 3, "verified", &error));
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
    ASSERT_TRUE(s->history_remove("id-a", &error));
    ASSERT_TRUE(s->history_list("M1", "", &got, &error));
    EXPECT_EQ(got.size(), 1u);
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
}

} // namespace
