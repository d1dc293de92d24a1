// The table of every status code of the library: its name, what it means, and the exit code
// kovax ends with when a command meets it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kq::tool {

struct StatusInfo {
    int code;
    const char* name;     // the KQ_E_* constant of the public header
    const char* meaning;  // one line
    int exit_code;        // kExitRefused, kExitUsage, kExitNoReader or kExitLink
};

// Every negative code of the library, from -1 down.
std::span<const StatusInfo> status_table();
// The entry of a negative code, or null.
const StatusInfo* find_status(int code);
// "-17 KQ_E_TIMEOUT (meaning)", "0x21 reader status" or "0 KQ_OK".
std::string describe_status(int code);
// The exit code for a nonzero status: 1 for statuses of the reader (1..255), else the table's.
int exit_code_for(int code);

}  // namespace kq::tool
