// The history store: what is saved comes back, a record read again is not duplicated, a changed
// one keeps both values, a locked or foreign store fails with a message and without a partial
// save.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::ArchiveReading;
using dkf::HistoryError;
using dkf::HistoryStore;
using dkf::RecordKey;

dkf::ReadContext How(int minute) {
    return {"cli", "/dev/ttyUSB0", "none", 3, dkf::EncodeDateTime(2024, 3, 15, 10, minute)};
}

ArchiveReading Volume(int day, int hour, const std::string& reply, bool direct = true) {
    return {2024, dkf::RecordNumber(2, day, hour), direct, true, reply};
}
ArchiveReading Time(int day, int hour, const std::string& reply) {
    return {2024, dkf::RecordNumber(2, day, hour), true, false, reply};
}

RecordKey Key(int day, int hour, bool direct = true) {
    return {"12345", 2024, 2, static_cast<dkf::Word>(day), static_cast<dkf::Word>(hour), direct};
}

class Store : public ::testing::Test {
protected:
    dkf::test::TempWorkDir dir_;
    std::string path_ = dir_.Path() + "/sub/history.sqlite";
};

TEST_F(Store, KeepsEachValueOnceAndAChangedValueBesideTheOld) {
    HistoryStore store(path_);
    EXPECT_EQ(store.SchemaVersion(), HistoryStore::kSchemaVersion);
    const std::vector<ArchiveReading> first = {
        Volume(1, 0, "25916.061"), Time(1, 0, "1234:56"), Volume(2, 0, "25990.5"),
        Volume(2, 0, "   10.25", false)};
    auto s = store.SaveReadout(How(1), "12345", false, 0, first);
    EXPECT_EQ(s.added, 4);
    EXPECT_EQ(s.unchanged, 0);

    // Read again: nothing new.
    s = store.SaveReadout(How(2), "12345", false, 0, first);
    EXPECT_EQ(s.added, 0);
    EXPECT_EQ(s.unchanged, 4);

    // The meter was replaced: the record comes back different; the newer value is current, the
    // older kept. The old value seen again becomes current again, still without a new row.
    s = store.SaveReadout(How(3), "12345", false, 0, {Volume(1, 0, "3.125")});
    EXPECT_EQ(s.changed, 1);
    EXPECT_EQ(store.Reply(Key(1, 0), true), "3.125");
    s = store.SaveReadout(How(4), "12345", false, 0, {Volume(1, 0, "25916.061")});
    EXPECT_EQ(s.changed, 1);
    EXPECT_EQ(store.Reply(Key(1, 0), true), "25916.061");

    EXPECT_EQ(store.Reply(Key(1, 0), false), "1234:56");
    EXPECT_EQ(store.Reply(Key(2, 0, false), true), "   10.25");
    EXPECT_FALSE(store.Reply(Key(3, 0), true));

    const auto records = store.Records("12345", dkf::EncodeDate(2024, 2, 1),
                                       dkf::EncodeDate(2024, 3, 1), std::nullopt);
    ASSERT_EQ(records.size(), 3u);  // 1 Feb direct, 2 Feb direct, 2 Feb reverse
    EXPECT_EQ(records[0].volume, "25916.061");
    EXPECT_EQ(records[0].time, "1234:56");
    EXPECT_EQ(records[1].volume, "25990.5");
    EXPECT_TRUE(records[1].time.empty());
    EXPECT_FALSE(records[2].key.direct);
    EXPECT_EQ(store.Records("12345", dkf::EncodeDate(2024, 2, 2), dkf::EncodeDate(2024, 2, 3), true)
                  .size(),
              1u);

    const auto meters = store.Meters();
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_EQ(meters[0].serial, "12345");
    EXPECT_EQ(meters[0].records, 2);  // hours held, either flow
    EXPECT_EQ(meters[0].first, "2024-02-01 00");
    EXPECT_EQ(meters[0].last, "2024-02-02 00");

    // Every value ever read is still there: two for the changed record, one for each other.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 5);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(Store, SurvivesReopeningAndKeepsWhereItWasRead) {
    {
        HistoryStore store(path_);
        store.SaveReadout(How(5), "12345", true, 0, {Volume(4, 7, "100.5")});
    }
    HistoryStore again(path_);
    EXPECT_EQ(again.Reply(Key(4, 7), true), "100.5");
    EXPECT_EQ(again.LastRead("12345"), dkf::EncodeDateTime(2024, 3, 15, 10, 5));
    const auto last = again.LastRecord("12345");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->day, 4);
    EXPECT_EQ(last->hour, 7);
}

TEST_F(Store, ALockedStoreFailsWithAMessageAndSavesNothingOfTheReadout) {
    HistoryStore store(path_, /*busyMilliseconds=*/200);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        store.SaveReadout(How(1), "12345", false, 0, {Volume(1, 0, "1.5"), Volume(2, 0, "2.5")});
        ADD_FAILURE() << "saved into a locked store";
    } catch (const HistoryError& e) {
        EXPECT_NE(std::string(e.what()).find("locked by another program"), std::string::npos)
            << e.what();
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(store.Reply(Key(1, 0), true));
    // Free again: the next save goes in whole.
    EXPECT_EQ(store.SaveReadout(How(2), "12345", false, 0, {Volume(1, 0, "1.5")}).added, 1);
}

TEST_F(Store, RefusesWhatItCannotUseWithoutTouchingIt) {
    // A store of a newer program and a file that is no store at all.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir_.Path() + "/newer.sqlite").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    dkf::test::WriteBytes("notes.sqlite", "shopping list\n");
    for (const std::string name : {"newer.sqlite", "notes.sqlite"}) {
        const std::string path = dir_.Path() + "/" + name;
        const std::string before = dkf::test::ReadBytes(name);
        for (const auto access : {HistoryStore::Access::Write, HistoryStore::Access::Read}) {
            EXPECT_THROW(HistoryStore(path, 100, access), HistoryError) << name;
            // Byte for byte: not even the journal mode in the header (bytes 18 and 19).
            EXPECT_EQ(dkf::test::ReadBytes(name), before) << name;
        }
    }
    EXPECT_EQ(dkf::test::ReadBytes("notes.sqlite"), "shopping list\n");
}

// A store of the first schema, as an earlier dkfstat left it: the tables of this one without
// what the second and later schemas added.
void MakeFirstSchema(const std::string& path) {
    { HistoryStore made(path); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "ALTER TABLE reads DROP COLUMN readout_started;"
                           "ALTER TABLE records DROP COLUMN retired;"
                           "DROP TABLE meter_marks; DROP TABLE alarms;"
                           "ALTER TABLE reads DROP COLUMN site; DROP TABLE sync_marks;"
                           "DROP TABLE store_identity;"
                           "PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db) << "\n" << sql;
    sqlite3_close(db);
}

TEST_F(Store, AnUpgradeRetiresRecordsFiledUnderHoursThatHadNotEndedAndDeletesNothing) {
    MakeFirstSchema(path_);
    // Read at 11:20 on 14 December 2026: January 2027 (a mistyped year) and the 14th's hour 11
    // had not ended; 13 December 2025 was no longer in the ring (it held 2026's). The 14th's
    // hour 9 is sound. Hour 10 of the 14th was read at 11:05 (sound) and again by a read whose
    // clock said 10:30 (not ended): the sound value is the one to keep.
    Exec(path_,
         "INSERT INTO reads(id, kind, serial, started, saved, program, port, link, address)"
         " VALUES (1, 'month', '7', '2026-12-14 11:20:00', '', 'cli', 'p', 'none', 1),"
         "        (2, 'day', '7', '2026-12-14 11:05:00', '', 'cli', 'p', 'none', 1),"
         "        (3, 'day', '7', '2026-12-14 10:30:00', '', 'cli', 'p', 'none', 1);"
         "INSERT INTO records(serial, year, month, day, hour, direction, quantity, reply,"
         " first_read, last_read, current) VALUES"
         " ('7', 2027, 1, 1, 0, 'direct', 'volume', '100.0', 1, 1, 1),"
         " ('7', 2026, 12, 14, 11, 'direct', 'volume', '0.000', 1, 1, 1),"
         " ('7', 2025, 12, 13, 5, 'direct', 'volume', '900.0', 1, 1, 1),"
         " ('7', 2026, 12, 14, 9, 'direct', 'volume', '950.0', 1, 1, 1),"
         " ('7', 2026, 12, 14, 10, 'direct', 'volume', '951.0', 2, 2, 0),"
         " ('7', 2026, 12, 14, 10, 'direct', 'volume', '0.000', 3, 3, 1);");
    // A reader sees the store as it will be once brought up to date, and the file stays as it
    // was; the first writer brings it up to date.
    const std::string before = dkf::test::ReadBytes(path_);
    for (const auto access : {HistoryStore::Access::Read, HistoryStore::Access::Write}) {
        SCOPED_TRACE(access == HistoryStore::Access::Read ? "reader" : "writer");
        HistoryStore store(path_, 100, access);
        EXPECT_EQ(store.SchemaVersion(), HistoryStore::kSchemaVersion);
        auto held = [&](int y, int m, int d, int h) {
            return store.Reply({"7", static_cast<dkf::Word>(y), static_cast<dkf::Word>(m),
                                static_cast<dkf::Word>(d), static_cast<dkf::Word>(h), true},
                               true);
        };
        EXPECT_FALSE(held(2027, 1, 1, 0));
        EXPECT_FALSE(held(2026, 12, 14, 11));
        EXPECT_FALSE(held(2025, 12, 13, 5));
        EXPECT_EQ(held(2026, 12, 14, 9), "950.0");
        EXPECT_EQ(held(2026, 12, 14, 10), "951.0");
        const auto last = store.LastRecord("7");
        ASSERT_TRUE(last);
        EXPECT_EQ(last->year * 10000 + last->month * 100 + last->day, 20261214);
        if (access == HistoryStore::Access::Read) {
            EXPECT_THROW(store.SaveReadout(How(1), "1", false, 0, {Volume(1, 0, "1.5")}),
                         HistoryError);
            EXPECT_EQ(dkf::test::ReadBytes(path_), before) << "a reader changed the file";
        }
    }

    // Kept, with the reason.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*), count(retired) FROM records", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 6);
    EXPECT_EQ(sqlite3_column_int(st, 1), 4);
    sqlite3_finalize(st);
    sqlite3_close(db);
    // And an identity of its own, as a store made now has (another one).
    const std::string identity = HistoryStore(path_).Identity();
    EXPECT_EQ(identity.size(), 32u);
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos) << identity;
    EXPECT_NE(HistoryStore(path_ + ".new").Identity(), identity);
}

// The window wrote its phone book box's texts as the link; an upgrade brings them to the one
// vocabulary of the command line and the fleet, and touches nothing else.
TEST_F(Store, AnUpgradeWritesTheWindowsLinksAsNoneModemOrTheNumber) {
    { HistoryStore made(path_); }
    Exec(path_,
         "DROP TABLE store_identity;"
         "INSERT INTO reads(id, kind, serial, started, saved, program, port, link, address) VALUES"
         " (1, 'month', '7', '2026-12-01 10:00:00', '', 'window', 'p', 'нет модема', 1),"
         " (2, 'month', '7', '2026-12-01 10:00:00', '', 'window', 'p', 'модем', 1),"
         " (3, 'month', '7', '2026-12-01 10:00:00', '', 'window', 'p', '+79001234567 Иванов', 1),"
         " (4, 'month', '7', '2026-12-01 10:00:00', '', 'window', 'p', '8-900-123 Петров', 1),"
         " (5, 'month', '7', '2026-12-01 10:00:00', '', 'window', 'p', '', 0),"
         " (6, 'month', '7', '2026-12-01 10:00:00', '', 'cli', 'p', '+79001234567', 1),"
         " (7, 'month', '7', '2026-12-01 10:00:00', '', 'fleet', 'p', 'none', 1);"
         "INSERT INTO records(serial, year, month, day, hour, direction, quantity, reply,"
         " first_read, last_read, current) VALUES"
         " ('7', 2026, 11, 30, 0, 'direct', 'volume', 'нет модема', 1, 3, 1);"
         "PRAGMA user_version = 4;");
    { HistoryStore store(path_); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT link FROM reads ORDER BY id", -1, &st, nullptr);
    std::vector<std::string> links;
    while (sqlite3_step(st) == SQLITE_ROW) {
        links.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "SELECT reply FROM records", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "нет модема");
    sqlite3_finalize(st);
    sqlite3_close(db);
    EXPECT_EQ(links, (std::vector<std::string>{"none", "modem", "+79001234567", "8-900-123", "",
                                               "+79001234567", "none"}));
}

TEST_F(Store, ReadingOpensReadOnlyAndMakesNothing) {
    { HistoryStore writer(path_); }
    HistoryStore reader(path_, 100, HistoryStore::Access::Read);
    EXPECT_TRUE(reader.Meters().empty());
    EXPECT_THROW(reader.SaveReadout(How(1), "1", false, 0, {Volume(1, 0, "1.5")}), HistoryError);
    EXPECT_THROW(HistoryStore(dir_.Path() + "/none.sqlite", 100, HistoryStore::Access::Read),
                 HistoryError);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/none.sqlite"));
}

TEST(StorePath, FollowsTheDataDirectory) {
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string keep = old ? old : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(HistoryStore::DefaultPath(), "/srv/data/dkfstat/history.sqlite");
    setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
    setenv("HOME", "/home/tech", 1);
    EXPECT_EQ(HistoryStore::DefaultPath(), "/home/tech/.local/share/dkfstat/history.sqlite");
    if (old) setenv("XDG_DATA_HOME", keep.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    setenv("HOME", home.c_str(), 1);
}

}  // namespace
