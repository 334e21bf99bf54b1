#include "tools/nexlo/NexloOptions.h"

#include <arpa/inet.h>

#include <string_view>
#include <vector>

namespace nexlo::tool {

const char* NexloUsage() {
    return "Usage: nexlo run --data DIR --server HOST [options]\n"
           "  or:  nexlo seed --data DIR --app FILE --app-version V --ini FILE --ini-version V\n"
           "\n"
           "run: loads libNexlo.so and runs the update engine with the client's settings,\n"
           "printing every notification with a time stamp until Ctrl-C or SIGTERM, and while\n"
           "a download runs its bytes, rate and time left.\n"
           "  --data DIR           data folder: the versioned App.* and Ini.* files\n"
           "  --program DIR        folder of upconfig.dat (default: the data folder)\n"
           "  --server HOST        update server, IPv4 address or host name\n"
           "  --server-port P      its main UDP port (default 7700)\n"
           "  --stun1 P, --stun2 P its two probe ports (default 7701 and 7702)\n"
           "  --local-address A    this computer's IPv4 address, only reported (default\n"
           "                       127.0.0.1)\n"
           "  --local-port P       UDP port the engine binds (default 7710; 0 = any free port)\n"
           "  --bind-address A     local IPv4 address the engine binds (default: every one),\n"
           "                       so that engines on one machine are peers of their own\n"
           "  --support-time S     seconds to serve peers once up to date (default 600)\n"
           "  --alive S            keep-alive interval in seconds (default 30)\n"
           "  --app-name NAME      application name (default Zelvo)\n"
           "  --library PATH       libNexlo.so to load (default: beside this program)\n"
           "  --until CODE         end after notification CODE (for example 107 or 200)\n"
           "  --upload-rate KIB    upload pace in KiB/s (default 512, about one piece a ms)\n"
           "\n"
           "seed: prepares the data folder to hold a release, so that an engine started on it\n"
           "serves that release as the first seeder.\n"
           "  --data DIR           data folder to prepare (created if missing)\n"
           "  --program DIR        folder of upconfig.dat (default: the data folder)\n"
           "  --app FILE           the application file (installer) of the release\n"
           "  --app-version V      its version (1 to 19 characters)\n"
           "  --ini FILE           the configuration file of the release\n"
           "  --ini-version V      its version\n"
           "\n"
           "  --help               show this text\n"
           "  --version            show the version\n";
}

int ParseNexloOptions(int argc, const char* const* argv, NexloOptions& options,
                      std::string& error) {
    options = NexloOptions{};
    if (argc < 2) {
        error = "a command is required: run or seed";
        return kOptionsBad;
    }
    std::string_view command = argv[1];
    if (command == "--help" || command == "-h" || command == "help")
        return kOptionsHelp;
    if (command == "--version")
        return kOptionsVersion;
    if (command == "run") {
        options.command = Command::Run;
    } else if (command == "seed") {
        options.command = Command::Seed;
    } else if (command.size() > 1 && command[0] == '-') {
        error = "unknown option " + std::string(command) + " (a command comes first: run or seed)";
        return kOptionsBad;
    } else {
        error = "unknown command \"" + std::string(command) + "\" (the commands are run and seed)";
        return kOptionsBad;
    }
    const bool run = options.command == Command::Run;
    RunOptions& r = options.run;
    SeedOptions& s = options.seed;
    struct Text {
        const char* name;
        std::string* field;
        bool forRun;
        bool forSeed;
    };
    const Text texts[] = {
        {"--data", &options.dataFolder, true, true},
        {"--program", &options.programFolder, true, true},
        {"--server", &r.server, true, false},
        {"--local-address", &r.localAddress, true, false},
        {"--bind-address", &r.bindAddress, true, false},
        {"--app-name", &r.appName, true, false},
        {"--library", &r.library, true, false},
        {"--app", &s.appFile, false, true},
        {"--app-version", &s.appVersion, false, true},
        {"--ini", &s.iniFile, false, true},
        {"--ini-version", &s.iniVersion, false, true},
    };
    struct Number {
        const char* name;
        int32_t* field;
        int32_t minimum;
        int32_t maximum;
    };
    // Only `run` takes numbers.
    const Number numbers[] = {
        {"--server-port", &r.serverPort, 1, 65535},
        {"--stun1", &r.stunPort1, 1, 65535},
        {"--stun2", &r.stunPort2, 1, 65535},
        {"--local-port", &r.localPort, 0, 65535},
        {"--support-time", &r.supportTime, 0, 365 * 86400},
        {"--alive", &r.alive, 1, 65535},
        {"--until", &r.until, 1, 65535},
        {"--upload-rate", &r.uploadRate, 1, 1024 * 1024},
    };
    std::vector<cmdline::Option> known;
    for (const Text& t : texts) {
        if (run ? t.forRun : t.forSeed)
            known.push_back({t.name});
    }
    if (run) {
        for (const Number& n : numbers)
            known.push_back({n.name});
    }
    auto take = [&](std::string_view name, std::string_view value, std::string& error) {
        bool ok = !value.empty();
        for (const Text& t : texts) {
            if (name == t.name)
                *t.field = std::string(value);
        }
        for (const Number& n : numbers) {
            if (name == n.name)
                ok = ok && cmdline::ParseNumber(value, n.minimum, n.maximum, *n.field);
        }
        if (!ok)
            error = cmdline::BadValue(name, value);
        return ok;
    };
    const int read = cmdline::ReadOptions(argc, argv, 2, known, take, error);
    if (read == kOptionsBad && error.rfind("unknown option", 0) == 0)
        error += " for " + std::string(command);
    if (read != kOptionsOk)
        return read;
    if (options.dataFolder.empty()) {
        error = "--data DIR is required";
        return kOptionsBad;
    }
    if (run && r.server.empty()) {
        error = "--server HOST is required";
        return kOptionsBad;
    }
    in_addr bound{};
    if (run && !r.bindAddress.empty() && ::inet_pton(AF_INET, r.bindAddress.c_str(), &bound) != 1) {
        error = cmdline::BadValue("--bind-address", r.bindAddress);
        return kOptionsBad;
    }
    if (!run) {
        for (const auto& [value, name] :
             {std::pair{&s.appFile, "--app FILE"}, std::pair{&s.appVersion, "--app-version V"},
              std::pair{&s.iniFile, "--ini FILE"}, std::pair{&s.iniVersion, "--ini-version V"}}) {
            if (value->empty()) {
                error = std::string(name) + " is required";
                return kOptionsBad;
            }
        }
    }
    return kOptionsOk;
}

}  // namespace nexlo::tool
