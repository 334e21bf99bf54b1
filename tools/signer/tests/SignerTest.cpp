// zelvo-sign as a program: key pair, sign, verify, and its refusals with their messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/signing/SignedFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace {

using zelvo::test::ReadText;
using zelvo::test::TempDir;

// What one run left behind. A status of -1 means that the program did not start or did not exit
// normally, which cannot be confused with an exit code from 0 to 255.
struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the real executable, waits for it and collects its exit code and stderr. Runs in one
// directory share stderr.txt, which is truncated at each start, so they must follow one another.
Outcome Sign(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), ZELVO_SIGN_PROGRAM);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here until the spawn. The
    // null pointer added afterwards ends the list as exec requires.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errPath = dir.Path("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard output is discarded; the tests judge by exit code, stderr and files.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Outcome run;
    // posix_spawn returns an error number directly, and zero means that there is a child to wait
    // for.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // A signal can interrupt the wait before the child ends, in which case it is simply
        // repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Read after the wait, when the child has finished writing.
    run.err = ReadText(errPath);
    return run;
}

// The setup steps use ASSERT because the later checks need their files; the checks themselves use
// EXPECT so that one failure does not hide the others.
TEST(ZelvoSign, KeygenSignVerifyRoundTrip) {
    TempDir dir{"signer"};
    const std::string priv = dir.Path("k.pem"), pub = dir.Path("release-key.pub");
    ASSERT_EQ(Sign(dir, {"keygen", "--private", priv, "--public", pub}).status, 0);
    std::ofstream(dir.Path("setup.sh"), std::ios::binary) << "#!/bin/sh\necho installed\n";
    ASSERT_EQ(Sign(dir, {"sign", "--key", priv, "--kind", "installer", "--file-version", "1.0.1.0",
                         dir.Path("setup.sh"), dir.Path("App.1")})
                  .status,
              0);
    EXPECT_EQ(Sign(dir, {"verify", "--public", pub, dir.Path("App.1")}).status, 0);
    // The library agrees on the file and on what it is, and the installer's bytes come first.
    EXPECT_EQ(
        signing::VerifySignedFile(dir.Path("App.1"), pub,
                                  {signing::KindBit(signing::SignedKind::kInstaller), "1.0.1.0"}),
        signing::kSignOk);
    // The signature is valid here, but the file says it is an installer, so asking for a release
    // must fail with the kind error and not with a signature error.
    EXPECT_EQ(signing::VerifySignedFile(dir.Path("App.1"), pub,
                                        {signing::KindBit(signing::SignedKind::kRelease)}),
              signing::kSignWrongKind);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(ReadText(dir.Path("App.1")).rfind("#!/bin/sh\necho installed\n", 0), 0u);
    // Signing a signed file again is refused instead of nesting trailers, old trailers too.
    ASSERT_EQ(
        Sign(dir, {"sign-legacy", "--key", priv, dir.Path("setup.sh"), dir.Path("Old.1")}).status,
        0);
    // Covers both outcomes by which the signer recognises a trailer: the current format and the
    // old one.
    for (const char* signedName : {"App.1", "Old.1"}) {
        const Outcome again = Sign(dir, {"sign", "--key", priv, "--kind", "installer", "--file-version",
                                         "1", dir.Path(signedName), dir.Path("App.2")});
        EXPECT_EQ(again.status, 1) << signedName;
        EXPECT_NE(again.err.find("already carries a signature"), std::string::npos);
    }
    // The old trailer does not say what the file is: the verifier refuses it.
    const Outcome old = Sign(dir, {"verify", "--public", pub, dir.Path("Old.1")});
    EXPECT_EQ(old.status, 1);
    EXPECT_NE(old.err.find("unknown or old version"), std::string::npos) << old.err;
}

TEST(ZelvoSign, VerifyRefusesTamperedUnsignedAndForeignFilesWithAReason) {
    TempDir dir{"signer"};
    const std::string priv = dir.Path("k.pem"), pub = dir.Path("p.pub");
    const std::string otherPriv = dir.Path("o.pem"), otherPub = dir.Path("o.pub");
    // Two independent pairs, so that a correctly signed file can be checked against a key that did
    // not sign it.
    ASSERT_EQ(Sign(dir, {"keygen", "--private", priv, "--public", pub}).status, 0);
    ASSERT_EQ(Sign(dir, {"keygen", "--private", otherPriv, "--public", otherPub}).status, 0);
    std::ofstream(dir.Path("in"), std::ios::binary) << "payload bytes";
    ASSERT_EQ(Sign(dir, {"sign", "--key", priv, "--kind", "configuration", "--file-version", "2",
                         dir.Path("in"), dir.Path("signed")})
                  .status,
              0);
    std::string tampered = ReadText(dir.Path("signed"));
    // Flips the lowest bit of the fourth payload byte, turning the "l" of "payload" into "m". The
    // length and the trailer stay intact, so the signature check itself has to catch it.
    tampered[3] ^= 1;
    std::ofstream(dir.Path("tampered"), std::ios::binary) << tampered;

    struct Case {
        std::string file, key, reason;
    };
    // A changed payload and a foreign key give the same reason. In the absent.pub and folder rows
    // the signed file is good, so the message must be about the key path.
    const Case cases[] = {
        {dir.Path("tampered"), pub, "does not match"},
        {dir.Path("in"), pub, "no signature trailer"},
        {dir.Path("signed"), otherPub, "does not match"},
        {dir.Path("signed"), dir.Path("absent.pub"), "absent.pub: No such file or directory"},
        {dir.Path("absent"), pub, "absent: No such file or directory"},
        {dir.Path("signed"), dir.Path(""), "is a folder, not a file"},
    };
    for (const Case& c : cases) {
        const Outcome run = Sign(dir, {"verify", "--public", c.key, c.file});
        EXPECT_EQ(run.status, 1) << c.file;
        // A substring match, which leaves room for the program name and path around the reason.
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

TEST(ZelvoSign, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
    TempDir dir{"signer"};
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The paths in these rows are not created: the refusal has to come from the command line
    // alone, before any file is opened. The "manual" row is otherwise complete, so it gets past
    // the argument count and fails on the kind.
    const Case cases[] = {
        {{}, "a command is required"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"--bogus"}, "unknown option --bogus"},
        {{"keygen", "--private", dir.Path("k")}, "keygen needs --private and --public"},
        {{"sign", "--key", dir.Path("k"), dir.Path("only-one")}, "sign needs --key, --kind"},
        {{"sign", "--key", dir.Path("k"), "--kind", "manual", "--file-version", "1", dir.Path("a"),
          dir.Path("b")},
         "--kind is release, installer or configuration, not \"manual\""},
        {{"sign-legacy", "--key", dir.Path("k")}, "sign-legacy needs --key, an input"},
        {{"verify", "--public"}, "--public needs a value"},
        {{"verify", "--bogus", "x", "y"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        const Outcome run = Sign(dir, c.args);
        EXPECT_EQ(run.status, 2) << c.message;
        // The program name directly before the message pins the start of the text, while the row
        // may leave out its end.
        EXPECT_NE(run.err.find("zelvo-sign: " + c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("run zelvo-sign --help for the usage"), std::string::npos);
    }
    // A private key that is not one is an operation error, not a usage error.
    std::ofstream(dir.Path("junk.pem")) << "junk";
    std::ofstream(dir.Path("in")) << "x";
    // The command line is complete and the input exists, so the junk key is the one thing that can
    // fail.
    EXPECT_EQ(Sign(dir, {"sign", "--key", dir.Path("junk.pem"), "--kind", "release", "--file-version",
                         "1", dir.Path("in"), dir.Path("o")})
                  .status,
              1);
    // The key is loaded before the output is written, so a bad key must leave no file.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("o")));
}

}  // namespace
