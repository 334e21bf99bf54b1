// zelvo-sign: the publisher's release signer.
//   zelvo-sign keygen --private K --public P   new Ed25519 key pair (PEM; K readable by owner only)
//   zelvo-sign sign --key K --kind KIND --file-version V IN OUT
//                                              OUT := IN followed by its signature trailer, which
//                                              says that it is a KIND of file of version V
//   zelvo-sign sign-legacy --key K IN OUT      the same with an old trailer that says nothing
//   zelvo-sign verify --public P FILE          exit 0 when FILE's signature matches P
// Exit codes: 0 success, 1 the operation failed (message on stderr), 2 usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cmdline/Options.h"
#include "common/signing/SignedFile.h"

namespace {

constexpr char kProgram[] = "zelvo-sign";

constexpr char kUsage[] =
    "Usage: zelvo-sign keygen --private PRIVATE.pem --public release-key.pub\n"
    "  or:  zelvo-sign sign --key PRIVATE.pem --kind KIND --file-version VERSION INPUT OUTPUT\n"
    "  or:  zelvo-sign sign-legacy --key PRIVATE.pem INPUT OUTPUT\n"
    "  or:  zelvo-sign verify --public release-key.pub FILE\n"
    "\n"
    "Signs releases, installers and configurations with the publisher's Ed25519 key: the\n"
    "signature travels in a trailer at the end of the file, says what the file is (its kind and\n"
    "version), and the clients use only files that verify against release-key.pub in their\n"
    "program folder as what they are. release-key.pub may list several public keys (PEM blocks\n"
    "one after the other) while the publisher moves to a new key.\n"
    "\n"
    "  keygen        make a new key pair; the private key is readable by its owner only\n"
    "  sign          write OUTPUT as INPUT followed by its signature trailer; KIND is release\n"
    "                (a client package, VERSION its package version), installer or\n"
    "                configuration (configureUrl.ini, VERSION its [configureUrl] Version)\n"
    "  sign-legacy   the same with the old trailer that does not say what the file is: only\n"
    "                for the one release that installations from before the statements install\n"
    "  verify        check FILE's signature against the public key (exit 0 when it matches)\n"
    "                and print what it says the file is\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit codes: 0 success, 1 the operation failed, 2 bad command line.\n";

// kOptionsBad is expected to yield an exit code, so the optional is dereferenced without a test.
// The result is exit code 2, with the problem on stderr and a pointer to --help.
int Usage(const std::string& problem) {
    return *cmdline::AnswerOptions(cmdline::kOptionsBad, kProgram, kUsage, problem);
}

// The reason for a failure on `path`: the system's, when the file cannot be read at all.
int Fail(const std::string& path, int code) {
    // The signing library's text is the default. For the two codes that can stem from the path
    // itself, PathProblem may replace it, so a missing key reads "No such file or directory". An
    // empty answer from PathProblem keeps the default.
    std::string reason = signing::SignResultText(code);
    if (code == signing::kSignIoError || code == signing::kSignBadKey) {
        const std::string problem = cmdline::PathProblem(path);
        if (!problem.empty())
            reason = problem;
    }
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path.c_str(), reason.c_str());
    return 1;
}

// The error number comes in as a parameter because printing could change errno. Both callers clear
// errno before the write, so zero here means that no system reason was left behind, and the
// signing text is printed instead.
int FailWrite(const std::string& path, int code, int error) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, path.c_str(),
                 code == signing::kSignIoError && error != 0 ? std::strerror(error)
                                                             : signing::SignResultText(code));
    return 1;
}

// The command's "--name value" options (all required) and positional arguments.
struct Command {
    // The order is a contract: the value of options[i] lands in values[i], and main reads the
    // values by fixed index. Reordering a list means changing those indexes too.
    std::vector<cmdline::Option> options;
    // An exact count, not a minimum: a surplus argument is refused like a missing one.
    std::size_t positionalCount;
    // The message printed when an option or a positional argument is missing.
    const char* needs;
};

}  // namespace

// Picks the command's option list, parses the rest of the line against it, then runs the command.
// keygen and the two sign commands return from their own blocks, so what remains at the end is
// verify.
int main(int argc, char** argv) {
    // argv[1] is read as the command just below, so it has to exist.
    if (argc < 2)
        return Usage("a command is required: keygen, sign, sign-legacy or verify");
    const std::string command = argv[1];
    if (command == "help")
        return *cmdline::AnswerOptions(cmdline::kOptionsHelp, kProgram, kUsage, {});

    Command spec;
    if (command == "keygen") {
        // values[0] becomes the private key path and values[1] the public one.
        spec = {{{"--private"}, {"--public"}}, 0, "keygen needs --private and --public"};
    } else if (command == "sign") {
        // values[0] is the key, values[1] the kind and values[2] the file version; positional[0]
        // is the input and positional[1] the output.
        spec = {{{"--key"}, {"--kind"}, {"--file-version"}},
                2,
                "sign needs --key, --kind, --file-version, an input and an output"};
    } else if (command == "sign-legacy") {
        // The key stays at index 0 as in sign, which lets both commands share one block below.
        spec = {{{"--key"}}, 2, "sign-legacy needs --key, an input and an output"};
    } else if (command == "verify") {
        spec = {{{"--public"}}, 1, "verify needs --public and a file"};
    } else if (command.size() > 1 && command[0] == '-') {
        // An option stands where the command belongs. Passing an argument count of 2 limits
        // parsing to that one word, so --help and --version are answered while --bogus is reported
        // as unknown. A lone "-" is too short for this branch and counts as an unknown command.
        std::string error;
        const int rc = cmdline::ReadOptions(2, argv, 1, {}, {}, error);
        // The word parsed without asking for anything, yet there is still no command to run.
        if (rc == cmdline::kOptionsOk)
            return Usage("a command is required: keygen, sign, sign-legacy or verify");
        return *cmdline::AnswerOptions(
            rc, kProgram, kUsage,
            error + " (a command comes first: keygen, sign, sign-legacy or verify)");
    } else {
        return Usage("unknown command \"" + command +
                     "\" (the commands are keygen, sign, sign-legacy and verify)");
    }

    // Sized once, with empty strings standing for options not given. An option given an empty
    // value therefore counts as missing as well.
    std::vector<std::string> values(spec.options.size());
    std::vector<std::string> positional;
    std::string error;
    // Parsing starts at index 2, after the program name and the command.
    const int rc = cmdline::ReadOptions(
        argc, argv, 2, spec.options,
        [&](std::string_view name, std::string_view value, std::string&) {
            for (std::size_t i = 0; i < spec.options.size(); ++i) {
                if (spec.options[i].name == name)
                    values[i] = value;
            }
            return true;
        },
        error, &positional);
    // An empty optional means carry on; otherwise help, the version or an error has been answered
    // and its exit code is returned.
    if (std::optional<int> exitCode = cmdline::AnswerOptions(rc, kProgram, kUsage, error))
        return *exitCode;
    // For example, "sign --key k only-one" fails twice over: two values stay empty and there is
    // one positional argument instead of two.
    bool complete = positional.size() == spec.positionalCount;
    for (const std::string& value : values)
        complete = complete && !value.empty();
    if (!complete)
        return Usage(spec.needs);

    if (command == "keygen") {
        // Cleared so that a nonzero errno afterwards comes from this call and not from earlier
        // work.
        errno = 0;
        const int result = signing::GenerateKeyPair(values[0], values[1]);
        // One call produces both files and its result does not tell them apart, so the message
        // names both.
        if (result != signing::kSignOk)
            return FailWrite(values[0] + " or " + values[1], result, errno);
        std::printf("private key: %s\npublic key: %s\n", values[0].c_str(), values[1].c_str());
        return 0;
    }
    if (command == "sign" || command == "sign-legacy") {
        signing::SignedStatement statement;
        if (command == "sign") {
            // Checked before any file is opened, so a misspelt kind is a usage error even when the
            // key or the input is missing.
            if (!signing::ParseSignedKind(values[1], statement.kind))
                return Usage("--kind is release, installer or configuration, not \"" + values[1] +
                             "\"");
            statement.version = values[2];
        }
        signing::Key key;
        int result = signing::LoadPrivateKeyFile(values[0], key);
        if (result != signing::kSignOk)
            return Fail(values[0], result);
        std::vector<std::uint8_t> payload;
        result = signing::ReadWholeFile(positional[0], payload);
        if (result != signing::kSignOk)
            return Fail(positional[0], result);
        // Signing a signed file again would hide the first trailer inside the payload.
        signing::SignedParts parts;
        // The parser serves as a detector here. kSignOk means a current trailer and
        // kSignUnknownVersion covers the old one; other results mean that the input is unsigned,
        // which is what signing needs.
        const int existing = signing::ParseSignedFile(payload, parts);
        if (existing == signing::kSignOk || existing == signing::kSignUnknownVersion) {
            std::fprintf(stderr, "%s: %s: already carries a signature trailer\n", kProgram,
                         positional[0].c_str());
            return 1;
        }
        std::vector<std::uint8_t> signedFile;
        // The legacy call takes no statement, so the one declared above stays unused for
        // sign-legacy.
        result = command == "sign" ? signing::SignPayload(payload, statement, key, signedFile)
                                   : signing::SignPayloadLegacy(payload, key, signedFile);
        // The kind has already been parsed, so this code points at the version text and is
        // answered as a usage error with exit code 2.
        if (result == signing::kSignWrongKind)
            return Usage("--file-version takes 1 to 100 printable characters without spaces");
        if (result != signing::kSignOk)
            return Fail(positional[0], result);
        errno = 0;
        // The output is first touched here, after key, input and signature have succeeded, so an
        // earlier failure leaves no output file behind. Mode 0755 lets a signed installer script
        // be executed directly.
        result = signing::WriteWholeFile(positional[1], signedFile, 0755);
        if (result != signing::kSignOk)
            return FailWrite(positional[1], result, errno);
        return 0;
    }
    // verify: the key first, so a missing key is named as such.
    signing::Key key;
    int result = signing::LoadPublicKeyFile(values[0], key);
    if (result != signing::kSignOk)
        return Fail(values[0], result);
    signing::SignedStatement statement;
    std::vector<std::uint8_t> bytes;
    result = signing::ReadWholeFile(positional[0], bytes);
    // Verification runs only after a successful read, so result keeps the first failure. The mask
    // admits any kind because this command reports what the file is instead of demanding a
    // particular one.
    if (result == signing::kSignOk)
        result = signing::VerifySignedBytes(bytes, key, {signing::kAnySignedKind}, &statement);
    if (result != signing::kSignOk)
        return Fail(positional[0], result);
    std::printf("%s: %s: %s %s\n", positional[0].c_str(), signing::SignResultText(result),
                signing::SignedKindName(statement.kind), statement.version.c_str());
    return 0;
}
