// The disk-serial report: one HTTP GET of the report address, confirmed by the service with a
// 2xx answer whose body holds a "1", and its outcome stored in the shared settings. Runs
// synchronously on the user-interface thread (bounded by the time-outs below).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "client/state/ClientSettings.h"

// Bounds of the one GET; the proxies come from the environment (http_proxy, https_proxy,
// all_proxy, no_proxy), as command-line HTTP tools read them.
struct HttpGetOptions {
    std::string userAgent = "Pinvo";  // the application's name, as in its captions
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 10000;
    std::size_t maxBodyBytes = 64 * 1024;
    long maxRedirects = 5;
};

// What came back: `completed` when an answer was received and its body read to the end within
// the bounds; `status` its final HTTP status, `body` its bytes.
struct HttpGetResult {
    bool completed = false;
    long status = 0;
    std::string body;
};

// One GET of an http or https address (other schemes, also in redirects, are refused), made
// with the web engine's HTTP library, which the client has loaded anyway. Blocks the calling
// thread until it ends; the connect time-out runs from name resolution until the connection
// stands, the total time-out over the whole call.
HttpGetResult HttpGet(std::u16string_view url, const HttpGetOptions& options = {});

typedef struct _GProxyResolver GProxyResolver;
// The proxies of the environment as a resolver (owned by the caller): http_proxy (lower case
// only), https_proxy, all_proxy for every other case, and no_proxy's hosts ("*": none) reached
// directly.
GProxyResolver* ProxyResolverFromEnvironment();

// The service's confirmation: status 200 to 299 and some line of the body holding "1".
bool IsReportConfirmed(long status, std::string_view body);

// The report of the disk serial. When the shared settings already record it, returns true
// without a request. Otherwise GETs `reportUrl` (the serial already appended), then stores
// diskSerial() (GetDiskSerial when empty; read again) and the outcome, and returns the outcome.
bool SubmitDiskSerial(const ClientSettings& settings, std::u16string_view reportUrl,
                      const std::function<std::u16string()>& diskSerial = {},
                      const HttpGetOptions& options = {});
