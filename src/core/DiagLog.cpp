#include "core/DiagLog.h"

#include "core/DataFolders.h"
#include "core/LogFile.h"

#include <string>

namespace mirel {

void diag_log(std::string_view message)
{
    std::string line(message);
    line.push_back('\n');
    bool logged = false;
    if (auto path = data_file(kStartupLogFile))
        logged = append_to_log_file(
            *path, line, kDiagLogLimit, "log: earlier lines dropped, the log reached its size limit\n");
    // A full or read-only data folder is when the log matters most: the line goes to standard
    // error rather than nowhere.
    if (!logged)
        write_to_standard_error(line);
}

void diag_log_reset()
{
    if (auto folder = data_folder(Create::No))
        delete_log_file(*folder / kStartupLogFile);
}

} // namespace mirel
