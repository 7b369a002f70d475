// The history store and the fleet readout:
//  - storing a monthly readout (opening the store and saving its readings in one transaction,
//    as every readout does), into a new store and into one that holds a year of hourly records;
//  - a fleet run of 10 simulated sites on 5 pseudo-terminals, one month each, against the
//    longest single port's share (that port's sites run alone).
// The meters are dkf-sim processes paced at 9600 baud; the fleet reads in fast mode.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A monthly readout's readings: volume and time of the 1st to the 1st of the next month.
std::vector<dkf::ArchiveReading> MonthReadings(int year, int month, double base) {
    std::vector<dkf::ArchiveReading> r;
    const int days = dkf::DaysInAMonth(static_cast<dkf::Word>(year), static_cast<dkf::Word>(month));
    for (int d = 1; d <= days; ++d) {
        const dkf::Integer rec = dkf::RecordNumber(month, d, 0);
        r.push_back({static_cast<dkf::Word>(year), rec, true, true,
                     dkf::Format("%.3f", base + d * 51.25)});
        r.push_back({static_cast<dkf::Word>(year), rec, true, false,
                     dkf::Format("%d:%02d", 11000 + d * 21, d % 60)});
    }
    return r;
}

void StoreFigures(const fs::path& dir) {
    const dkf::ReadContext how{"bench", "/dev/ttyUSB0", "none", 1, dkf::Now()};
    auto timeSaves = [&](const std::string& path, const char* what) {
        std::vector<double> ms;
        for (int month = 1; month <= 12; ++month) {
            const auto t0 = Clock::now();
            dkf::HistoryStore store(path);
            store.SaveReadout(how, "12345", false, 0, MonthReadings(2023, month, 1000.0 * month));
            ms.push_back(Ms(Clock::now() - t0));
        }
        std::sort(ms.begin(), ms.end());
        std::printf("  %-44s median %6.2f ms, max %6.2f ms (12 monthly readouts of 62 readings)\n",
                    what, ms[ms.size() / 2], ms.back());
    };
    timeSaves((dir / "new.sqlite").string(), "open + save, store growing from empty:");

    // A store holding a year of hourly records of ten meters.
    const std::string big = (dir / "year.sqlite").string();
    {
        dkf::HistoryStore store(big);
        for (int meter = 0; meter < 10; ++meter) {
            std::vector<dkf::ArchiveReading> year;
            for (int m = 1; m <= 12; ++m)
                for (int d = 1; d <= dkf::DaysInAMonth(2022, static_cast<dkf::Word>(m)); ++d)
                    for (int h = 0; h < 24; ++h) {
                        const dkf::Integer rec = dkf::RecordNumber(m, d, h);
                        year.push_back({2022, rec, true, true, dkf::Format("%d.5", rec)});
                        year.push_back({2022, rec, true, false, dkf::Format("%d:00", rec)});
                    }
            store.SaveReadout(how, "9" + std::to_string(meter), true, 0, year);
        }
    }
    std::printf("  store of 10 meters x a year of hourly records: %.1f MB\n",
                static_cast<double>(fs::file_size(big)) / 1e6);
    timeSaves(big, "open + save, into that store:");
}

void FleetFigures(const fs::path& dir) {
    const std::string cli = DKF_BINARY_DIR "/app/dkfstat-cli";
    constexpr int kPorts = 5;
    std::vector<std::unique_ptr<dkftest::Background>> meters;
    for (int p = 0; p < kPorts; ++p) {
        const std::string serials = std::to_string(100 + 2 * p) + "," + std::to_string(101 + 2 * p);
        meters.push_back(std::make_unique<dkftest::Background>(std::vector<std::string>{
            DKF_BINARY_DIR "/sim/dkf-sim", "--now", "2024-03-15 10:20", "--paced", "--delay",
            "2", "--address", "1,2", "--serial", serials}));
    }
    // Two sites a port, one meter each.
    auto sitesFile = [&](int onlyPort) {
        const fs::path path = dir / ("sites-" + std::to_string(onlyPort) + ".toml");
        std::ofstream f(path);
        f << "[defaults]\nfast = true\nmonth = \"2024-02\"\n";
        for (int p = 0; p < kPorts; ++p) {
            if (onlyPort >= 0 && p != onlyPort) continue;
            for (int a = 1; a <= 2; ++a) {
                f << "[[site]]\nname = \"site " << p << "." << a << "\"\nport = \""
                  << meters[static_cast<size_t>(p)]->FirstLine() << "\"\naddresses = [" << a
                  << "]\n";
            }
        }
        return path.string();
    };
    auto run = [&](int onlyPort) {
        const std::string db = (dir / ("fleet-" + std::to_string(onlyPort) + ".sqlite")).string();
        fs::remove(db);
        const auto t0 = Clock::now();
        const auto r = dkftest::Run({cli, "fleet", sitesFile(onlyPort), "--db", db, "--quiet"});
        const double s = Ms(Clock::now() - t0) / 1000.0;
        if (r.code != 0) std::printf("  fleet run failed (%d): %s%s\n", r.code, r.out.c_str(), r.err.c_str());
        return s;
    };
    double longest = 0;
    for (int p = 0; p < kPorts; ++p) {
        const double s = run(p);
        std::printf("  port %d alone (2 sites, 2 monthly readouts): %6.2f s\n", p, s);
        longest = std::max(longest, s);
    }
    const double all = run(-1);
    std::printf("  whole fleet (10 sites on 5 ports):            %6.2f s\n", all);
    std::printf("  fleet / longest port's share:                 %6.2f (target <= 1.2)\n",
                all / longest);
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("dkf-bench-history-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("History store\n");
    StoreFigures(dir);
    std::printf("Fleet readout\n");
    FleetFigures(dir);
    fs::remove_all(dir);
    return 0;
}
