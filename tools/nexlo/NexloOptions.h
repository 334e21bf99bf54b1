// The command line of nexlo, the command-line engine host. Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/cmdline/Options.h"

namespace nexlo::tool {

using cmdline::kOptionsBad;
using cmdline::kOptionsHelp;
using cmdline::kOptionsOk;
using cmdline::kOptionsVersion;

enum class Command { Run, Seed };

// The settings the client passes to the engine, with the client's defaults.
struct RunOptions {
    std::string server;  // dotted IPv4 address or host name
    int32_t serverPort = 7700;
    int32_t stunPort1 = 7701;
    int32_t stunPort2 = 7702;
    std::string localAddress = "127.0.0.1";  // only reported to the server and peers
    int32_t localPort = 7710;                // 0 lets the system choose
    std::string bindAddress;                 // empty = every local address
    int32_t supportTime = 600;               // seconds
    int32_t alive = 30;                      // seconds
    std::string appName = "Zelvo";
    std::string library;     // full path of libNexlo.so; empty = beside the executable
    int until = 0;           // end after printing this notification code (0 = on a signal only)
    int32_t uploadRate = 0;  // KiB/s; 0 = the engine's default
};

struct SeedOptions {
    std::string appFile;
    std::string appVersion;
    std::string iniFile;
    std::string iniVersion;
};

struct NexloOptions {
    Command command = Command::Run;
    std::string dataFolder;
    std::string programFolder;  // holds upconfig.dat; empty = the data folder
    RunOptions run;
    SeedOptions seed;
};

int ParseNexloOptions(int argc, const char* const* argv, NexloOptions& options, std::string& error);
const char* NexloUsage();

}  // namespace nexlo::tool
