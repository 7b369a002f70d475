// The history store: what is saved comes back, a record read again is not duplicated, a changed
// one keeps both values, a locked or foreign store fails with a message and without a partial
// save.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "history/PageChecksums.h"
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
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, dkf::PageChecksumVfs()),
              SQLITE_OK);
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

// Written as the program writes, its pages' checksums with them.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, dkf::PageChecksumVfs()),
              SQLITE_OK);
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

// Everything the reading commands can get of a store, every table, as one text.
std::string Everything(const HistoryStore& store) {
    std::ostringstream out;
    for (const dkf::StoredMeter& m : store.Meters()) {
        out << m.serial << ' ' << m.diameter << ' ' << m.records << ' ' << m.first << ' '
            << m.last << ' ' << m.lastRead << '\n';
        for (const dkf::StoredRecord& r : store.Records(m.serial, dkf::EncodeDate(2024, 2, 1),
                                                        dkf::EncodeDate(2024, 3, 1), {})) {
            out << r.key.day << ' ' << r.key.hour << ' ' << r.key.direct << ' ' << r.volume << ' '
                << r.time << ' ' << r.readAt << ' ' << r.site << '\n';
        }
        if (const auto current = store.LastCurrent(m.serial))
            for (const auto& [step, text] : current->values) out << step << '=' << text << '\n';
    }
    for (const dkf::StoredAlarm& a : store.Alarms()) {
        out << a.serial << ' ' << a.rule << ' ' << a.firstHour << ' ' << a.lastHour << ' '
            << a.value.value_or(-1) << ' ' << a.raised << '\n';
    }
    const long long last = store.LastReadId();
    for (const HistoryStore::ExportedRead& r : store.ReadsBetween(0, last)) {
        out << r.id << r.kind << r.serial << r.started << r.saved << r.program << r.port << r.link
            << r.address << r.failed << r.readoutStarted << r.site << r.diameter.value_or("-")
            << '\n';
    }
    store.ForEachRecordBetween(0, last, [&](const HistoryStore::ExportedRecord& r) {
        out << r.serial << r.year << r.month << r.day << r.hour << r.direction << r.quantity
            << r.reply << r.firstRead << r.lastRead << r.current << r.retired << '\n';
    });
    out << store.SyncMark("central") << '\n';
    return out.str();
}

// The same store as an older program left it: the pages reserve no bytes for checksums.
void CopyWithoutChecksums(const std::string& from, const std::string& to) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(to.c_str(), &db), SQLITE_OK);
    const auto exec = [&](const std::string& sql) {
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db) << "\n" << sql;
    };
    exec("ATTACH '" + from + "' AS old");
    std::vector<std::pair<std::string, std::string>> made;  // table (or empty), its SQL
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, name, sql FROM old.sqlite_master WHERE sql NOT NULL"
                       " ORDER BY type = 'index'", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        made.emplace_back(type == "table" ? reinterpret_cast<const char*>(sqlite3_column_text(st, 1))
                                          : "",
                          reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    }
    sqlite3_finalize(st);
    for (const auto& [table, sql] : made) {
        // The store's identity came with a later step than the one this copy claims.
        if (table == "store_identity") continue;
        exec(sql);
        if (!table.empty()) exec("INSERT INTO main." + table + " SELECT * FROM old." + table);
    }
    exec("DETACH old");
    exec("PRAGMA journal_mode = WAL; PRAGMA user_version = 5");
    sqlite3_close(db);
}

// A bad sector or a stray write in any page, at its start, middle or end: whatever reads the
// store gets exactly what was stored or an error, never other values or fewer rows, and nothing
// is written into it. So for a store made new and for one of an older program that got its
// checksums when first written.
TEST_F(Store, ADamagedPageIsAnErrorForEveryReaderAndRefusedToEveryWriter) {
    {
        HistoryStore store(path_);
        dkf::ReadContext how = How(1);
        how.site = "Насосная 3";
        store.SaveIdentification(how, "12345", "50", true);
        std::vector<ArchiveReading> readings;
        for (int day = 1; day <= 10; ++day) {
            for (int hour = 0; hour < 24; ++hour) {
                readings.push_back(Volume(day, hour, dkf::Format("%d.%03d", day * 24 + hour, hour)));
                readings.push_back(Time(day, hour, dkf::Format("%d:%02d", day * 24 + hour, hour)));
            }
        }
        store.SaveReadout(how, "12345", false, 0, readings);
        store.SaveCurrent(how, "12345", {{1, "12.5"}, {2, "3.25"}});
        dkf::StoredAlarm alarm{0,   "12345", "night_flow", dkf::HourNumberOf(2024, 2, 3, 1),
                               dkf::HourNumberOf(2024, 2, 3, 4), 0.5, 0.05,
                               dkf::EncodeDateTime(2024, 3, 15, 10, 2), {}};
        store.SaveAlarm(alarm);
        store.SetSyncMark("central", 1);
    }
    const std::string older = dir_.Path() + "/older.sqlite";
    CopyWithoutChecksums(path_, older);
    const std::string sound = Everything(HistoryStore(path_, 100, HistoryStore::Access::Read));
    ASSERT_NE(sound.find("29.005"), std::string::npos) << sound;
    { HistoryStore converted(older); }
    ASSERT_EQ(Everything(HistoryStore(older, 100, HistoryStore::Access::Read)), sound);

    std::mt19937 random(33);
    const std::string damaged = dir_.Path() + "/damaged.sqlite";
    for (const std::string& made : {path_, older}) {
        const std::string bytes = dkf::test::ReadBytes(made);
        constexpr size_t kPage = 4096, kRun = 64;
        ASSERT_EQ(bytes.size() % kPage, 0u);
        ASSERT_GE(bytes.size() / kPage, 5u);
        int equal = 0, errors = 0;
        for (size_t page = 0; page < bytes.size() / kPage; ++page) {
            for (const size_t at : {size_t{0}, kPage / 2 - kRun / 2, kPage - kRun}) {
                SCOPED_TRACE(made + ": page " + std::to_string(page + 1) + ", byte " +
                             std::to_string(at));
                std::string copy = bytes;
                for (size_t i = 0; i < kRun; ++i)
                    copy[page * kPage + at + i] = static_cast<char>(random());
                for (const char* beside : {"-wal", "-shm"}) std::filesystem::remove(damaged + beside);
                dkf::test::WriteBytes(damaged, copy);
                try {
                    EXPECT_EQ(Everything(HistoryStore(damaged, 100, HistoryStore::Access::Read)),
                              sound);
                    ++equal;
                } catch (const HistoryError&) {
                    ++errors;
                }
                try {
                    HistoryStore(damaged, 100, HistoryStore::Access::Write);
                    ADD_FAILURE() << "opened for writing";
                } catch (const HistoryError& e) {
                    EXPECT_NE(std::string(e.what()).find(".recover"), std::string::npos)
                        << e.what();
                }
            }
        }
        // Most damage is read: the readers did meet it.
        EXPECT_GT(errors, equal) << made;
    }
}

// A store that cannot be written says so, naming the write it was opened for, whether the file
// or only its directory (where the write-ahead log goes) is read-only. Run by an unprivileged
// user (root, as tests run in CI, becomes nobody): root may write anything.
TEST_F(Store, AReadOnlyStoreNamesTheWriteThatFailed) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_TRUE(nobody);
    { HistoryStore made(path_); }
    const std::string dir = dir_.Path() + "/sub";
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0755), 0);  // a temporary directory is its owner's
    // The file read-only; only the directory read-only.
    for (const auto& [fileMode, dirMode] : {std::pair<mode_t, mode_t>{0444, 0777}, {0666, 0555}}) {
        ASSERT_EQ(chmod(dir.c_str(), dirMode), 0);
        ASSERT_EQ(chmod(path_.c_str(), fileMode), 0);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string said = "opened";
            if (geteuid() != 0 || (setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0)) {
                try {
                    HistoryStore store(path_, 100, HistoryStore::Access::Write);
                    store.SaveIdentification(How(1), "12345", "50", true);
                } catch (const HistoryError& e) {
                    said = e.what();
                }
            } else {
                said = "cannot become nobody";
            }
            const ssize_t n = write(out[1], said.data(), said.size());
            _exit(n == static_cast<ssize_t>(said.size()) ? 0 : 1);
        }
        close(out[1]);
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_NE(said.find("cannot open it to write into it"), std::string::npos) << said;
        EXPECT_EQ(said.find("cannot read"), std::string::npos) << said;
    }
    chmod(dir.c_str(), 0755);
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
