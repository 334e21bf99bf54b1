// zelvo-sign: the publisher's release signer.
//   zelvo-sign keygen --private K --public P   new Ed25519 key pair (PEM; K readable by owner only)
//   zelvo-sign sign --key K IN OUT             OUT := IN followed by its signature trailer
//   zelvo-sign verify --public P FILE          exit 0 when FILE's signature matches P
// Exit codes: 0 success, 1 the operation failed (message on stderr), 2 usage error.
#include <cstdio>
#include <string>
#include <vector>

#include "common/signing/SignedFile.h"

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  zelvo-sign keygen --private PRIVATE.pem --public release-key.pub\n"
    "  zelvo-sign sign --key PRIVATE.pem INPUT OUTPUT\n"
    "  zelvo-sign verify --public release-key.pub FILE\n";

int Usage(const char* problem) {
    std::fprintf(stderr, "zelvo-sign: %s\n%s", problem, kUsage);
    return 2;
}

int Fail(const std::string& what, int code) {
    std::fprintf(stderr, "zelvo-sign: %s: %s\n", what.c_str(), signing::SignResultText(code));
    return 1;
}

// Splits "--name value" options from positional arguments; false on an unknown or valueless one.
bool ParseOptions(int argc, char** argv, const std::vector<std::string>& names,
                  std::vector<std::string>& values, std::vector<std::string>& positional) {
    values.assign(names.size(), std::string());
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            positional.push_back(arg);
            continue;
        }
        bool known = false;
        for (size_t n = 0; n < names.size(); ++n) {
            if (arg == names[n]) {
                if (i + 1 >= argc)
                    return false;
                values[n] = argv[++i];
                known = true;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage("no command");
    const std::string command = argv[1];
    std::vector<std::string> values;
    std::vector<std::string> positional;

    if (command == "keygen") {
        if (!ParseOptions(argc, argv, {"--private", "--public"}, values, positional) ||
            values[0].empty() || values[1].empty() || !positional.empty())
            return Usage("keygen needs --private and --public");
        const int rc = signing::GenerateKeyPair(values[0], values[1]);
        if (rc != signing::kSignOk)
            return Fail("cannot make the key pair", rc);
        std::printf("private key: %s\npublic key: %s\n", values[0].c_str(), values[1].c_str());
        return 0;
    }
    if (command == "sign") {
        if (!ParseOptions(argc, argv, {"--key"}, values, positional) || values[0].empty() ||
            positional.size() != 2)
            return Usage("sign needs --key, an input and an output");
        signing::Key key;
        int rc = signing::LoadPrivateKeyFile(values[0], key);
        if (rc != signing::kSignOk)
            return Fail(values[0], rc);
        std::vector<std::uint8_t> payload;
        rc = signing::ReadWholeFile(positional[0], payload);
        if (rc != signing::kSignOk)
            return Fail(positional[0], rc);
        // Signing a signed file again would hide the first trailer inside the payload.
        signing::SignedParts parts;
        if (signing::ParseSignedFile(payload, parts) == signing::kSignOk) {
            std::fprintf(stderr, "zelvo-sign: %s: already carries a signature trailer\n",
                         positional[0].c_str());
            return 1;
        }
        std::vector<std::uint8_t> signedFile;
        rc = signing::SignPayload(payload, key, signedFile);
        if (rc != signing::kSignOk)
            return Fail("cannot sign " + positional[0], rc);
        rc = signing::WriteWholeFile(positional[1], signedFile, 0755);
        if (rc != signing::kSignOk)
            return Fail(positional[1], rc);
        return 0;
    }
    if (command == "verify") {
        if (!ParseOptions(argc, argv, {"--public"}, values, positional) || values[0].empty() ||
            positional.size() != 1)
            return Usage("verify needs --public and a file");
        const int rc = signing::VerifySignedFile(positional[0], values[0]);
        if (rc != signing::kSignOk)
            return Fail(positional[0], rc);
        std::printf("%s: %s\n", positional[0].c_str(), signing::SignResultText(rc));
        return 0;
    }
    return Usage(("unknown command \"" + command + "\"").c_str());
}
