// The registry's address on the command line and the endpoint texts it stores.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/src/RegistryAddress.h"

namespace nexlo::server {
namespace {

TEST(RegistryAddressTest, ReadsHostPortAndDatabaseWithTheirDefaults) {
    struct Case {
        const char* url;
        const char* host;
        uint16_t port;
        int database;
    };
    // The cases leave out each optional part in turn: without a port 6379 is expected, without a
    // database 0, and a trailing slash with no number also means 0.
    const Case cases[] = {
        {"redis://127.0.0.1:6380/2", "127.0.0.1", 6380, 2},
        {"redis://store.internal", "store.internal", 6379, 0},
        {"redis://store-1:7000", "store-1", 7000, 0},
        {"redis://10.0.0.5/", "10.0.0.5", 6379, 0},
        {"redis://10.0.0.5/15", "10.0.0.5", 6379, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RegistryAddress address;
        std::string error;
        // An assertion that ends the test, since the fields checked next mean nothing after a
        // failed parse.
        ASSERT_TRUE(ParseRegistryUrl(c.url, address, error)) << error;
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.database, c.database);
    }
    RegistryAddress address;
    std::string error;
    ASSERT_TRUE(ParseRegistryUrl("redis://h:1/3", address, error));
    // Both port and database differ from their defaults, so the text can only match if each is
    // written out.
    EXPECT_EQ(RegistryUrlText(address), "redis://h:1/3");
}

TEST(RegistryAddressTest, RefusesEveryOtherFormWithTheReason) {
    struct Case {
        const char* url;
        const char* expected;
    };
    // The numeric cases sit at the edges: 0 and 65536 lie just outside the valid ports, and "63x"
    // starts with digits but does not end with them.
    const Case cases[] = {
        {"", "must be a redis:// address"},
        {"http://127.0.0.1:6379", "must be a redis:// address"},
        {"redis://", "host must be"},
        {"redis://:6379", "host must be"},
        {"redis://a b", "host must be"},
        {"redis://[::1]:6379", "host must be"},
        {"redis://h:0", "port must be"},
        {"redis://h:65536", "port must be"},
        {"redis://h:63x", "port must be"},
        {"redis://h:", "port must be"},
        {"redis://h/x", "database must be"},
        {"redis://h/10000", "database must be"},
        {"redis://h/-1", "database must be"},
        {"redis://user:secret@h:6379", "no user or password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        RegistryAddress address;
        std::string error;
        EXPECT_FALSE(ParseRegistryUrl(c.url, address, error));
        // Each message must carry both the specific reason and the accepted form.
        EXPECT_THAT(error, ::testing::HasSubstr(c.expected));
        EXPECT_THAT(error, ::testing::HasSubstr("expected redis://HOST[:PORT][/DB]"));
    }
}

TEST(RegistryAddressTest, EndpointTextsRoundTripAndAnythingElseIsRefused) {
    PeerAddress endpoint;
    ASSERT_TRUE(ParseEndpointText("203.0.113.9:61234", endpoint));
    // The parsed endpoint is in network order, hence inet_addr and htons on the expected side.
    EXPECT_EQ(endpoint.address, inet_addr("203.0.113.9"));
    EXPECT_EQ(endpoint.port, htons(61234));
    // "255.255.255.2555" has 16 characters, one more than the longest dotted address.
    for (const char* bad :
         {"", ":", "203.0.113.9", "203.0.113.9:", "203.0.113.9:0", "203.0.113.9:65536",
          "203.0.113:80", "255.255.255.2555:1", "1.2.3.4:80x", "a.b.c.d:80"}) {
        SCOPED_TRACE(bad);
        // The endpoint still holds the earlier result, so only the return value is checked.
        EXPECT_FALSE(ParseEndpointText(bad, endpoint));
    }
}

}  // namespace
}  // namespace nexlo::server
