// Any bytes as the database file: the store opens it as at start-up (the soundness check, the
// conversions, the header tables and the settings) and runs one integrity pass, or refuses it
// with an error. Nothing may crash, leak or read out of bounds.

#include "modules/database.h"
#include "modules/database_integrity.h"
#include "modules/dynamic_headers.h"
#include "modules/state_manager.h"
#include "modules/statistics.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

char work_folder[] = "/tmp/corvane-fuzz-XXXXXX";

void remove_work_folder() {
    std::error_code ignored;
    fs::remove_all(work_folder, ignored);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Work in a folder of our own; the store's lines and the pass's log are not wanted here.
    if (::mkdtemp(work_folder) == nullptr || ::chdir(work_folder) != 0)
        std::abort();
    std::atexit(remove_work_folder);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::error_code ignored;
    fs::remove_all("data", ignored);
    fs::create_directory("data");
    {
        std::ofstream file("data/database.db", std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        Database db;
        HeaderManager headers(db.conn());
        StateManager state(db);
        check_database_integrity(db.conn());
        get_database_info(db.conn());
        StatisticsManager statistics(db);
        statistics.get_statistics();
        for (const Cover& cover : db.get_all_covers())
            headers.get_all_field_values(*cover.id);
        headers.get_headers();
    } catch (const std::exception&) {
        // Refused with a message: what a damaged file should get.
    }
    return 0;
}
