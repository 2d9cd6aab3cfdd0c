/*
 * Finds processes that a test left running or unreaped by parsing what ps prints. The listing
 * feeds a filter, and the filter is polled until it finds nothing or the deadline passes. Every
 * poll starts a new ps, so a result is a snapshot of that moment.
 */
#pragma once

#include <chrono>
#include <cstdio>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace brisel::testing {

struct ProcessRow {
    int pid = 0;
    int ppid = 0;
    std::string stat;
    std::string args;
};

// The system's processes as `ps` lists them.
inline std::vector<ProcessRow> listProcesses() {
    std::vector<ProcessRow> rows;
    std::unique_ptr<FILE, int (*)(FILE*)> ps(::popen("ps -eo pid=,ppid=,stat=,args=", "r"),
                                             ::pclose);
    if (!ps) {
        return rows;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, ps.get()) != nullptr) {
        ProcessRow row;
        std::istringstream fields(line);
        if (fields >> row.pid >> row.ppid >> row.stat) {
            // Arguments can contain spaces, so the rest of the line is taken whole once the column
            // padding is skipped.
            std::getline(fields >> std::ws, row.args);
            while (!row.args.empty() && row.args.back() == '\n') {
                row.args.pop_back();
            }
            rows.push_back(row);
        }
    }
    return rows;
}

// Processes whose command line contains `marker`, and zombies whose parent is this process.
inline std::vector<ProcessRow> leftovers(const std::string& marker) {
    std::vector<ProcessRow> found;
    for (auto& row : listProcesses()) {
        // A zombie counts without the marker, because ps can no longer show its arguments.
        bool ourZombie = row.ppid == ::getpid() && row.stat.find('Z') != std::string::npos;
        // The marker search leaves out the ps command itself and the shell that popen runs it in.
        bool marked = row.args.find(marker) != std::string::npos &&
                      row.args.find("ps -eo") == std::string::npos;
        if (ourZombie || marked) {
            found.push_back(row);
        }
    }
    return found;
}

// Waits up to `timeout` for `leftovers(marker)` to become empty and returns what remains.
inline std::vector<ProcessRow> leftoversAfter(const std::string& marker,
                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto found = leftovers(marker);
    // The first search comes before this test, so a zero timeout still gives a real result.
    while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        found = leftovers(marker);
    }
    return found;
}

} // namespace brisel::testing
