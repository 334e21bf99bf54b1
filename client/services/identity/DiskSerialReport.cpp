/*
 * Performs a blocking HTTP GET on top of libsoup's asynchronous calls and uses it to confirm a
 * report and record the outcome with the disk serial. Run starts the transfer and turns a private
 * main context; callbacks lead from Send to Sent, then to Redirect, which sends again, or to
 * ReadMore and Read until the body ends. Finish settles the shared result and sets the flag that
 * ends the loop. Both time limits act through one cancellable, so a timeout arrives as an ordinary
 * failed operation.
 */
#include "client/services/identity/DiskSerialReport.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "base/text/Utf.h"
#include "client/services/identity/DiskInfo.h"

namespace {

constexpr gsize kReadChunk = 8192;

// The first non-empty value of the environment variables `names`.
std::string Environment(std::initializer_list<const char*> names) {
    // A variable that is set but empty is passed over, so the next name still gets its turn.
    for (const char* name : names)
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return {};
}

// A proxy written without a scheme is an HTTP proxy.
std::string ProxyUri(std::string value) {
    if (!value.empty() && value.find("://") == std::string::npos)
        value = "http://" + value;
    return value;
}

}  // namespace

// The caller owns the returned reference.
GProxyResolver* ProxyResolverFromEnvironment() {
    // http_proxy only in lower case: a CGI program's HTTP_PROXY comes from a request header.
    const std::string http = ProxyUri(Environment({"http_proxy"}));
    const std::string https = ProxyUri(Environment({"https_proxy", "HTTPS_PROXY"}));
    const std::string all = ProxyUri(Environment({"all_proxy", "ALL_PROXY"}));
    const std::string noProxy = Environment({"no_proxy", "NO_PROXY"});
    std::vector<std::string> ignore;
    std::stringstream list(noProxy);
    for (std::string entry; std::getline(list, entry, ',');) {
        // Trims blanks on both sides. For an entry of blanks alone the first erase empties it,
        // then npos + 1 wraps to 0 and the second erase does nothing, so it is skipped below.
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        // One "*" entry overrides any proxy variable, since the resolver returned here has no
        // default proxy and no per-scheme ones.
        if (entry == "*")  // every host is reached directly
            return g_simple_proxy_resolver_new(nullptr, nullptr);
        if (!entry.empty())
            ignore.push_back(entry);
    }
    // These pointers refer into the strings of `ignore`, so they are gathered only after that
    // vector has stopped growing; a reallocation would leave them dangling. The list must end with
    // a null pointer.
    std::vector<gchar*> hosts;
    for (std::string& host : ignore)
        hosts.push_back(host.data());
    hosts.push_back(nullptr);
    // The all_proxy value is the default, and the per-scheme settings below take precedence over
    // it for their own scheme.
    GProxyResolver* resolver =
        g_simple_proxy_resolver_new(all.empty() ? nullptr : all.c_str(), hosts.data());
    if (!http.empty())
        g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "http",
                                              http.c_str());
    if (!https.empty())
        g_simple_proxy_resolver_set_uri_proxy(G_SIMPLE_PROXY_RESOLVER(resolver), "https",
                                              https.c_str());
    return resolver;
}

namespace {

// One GET run to its end on a main context of its own, so the calling thread waits for it
// (the report is synchronous) and the bounds' timers still fire.
class SoupGet {
public:
    // Holds references to the options and the result, so both must outlive the object. It serves a
    // single Run, because m_done and the redirect count are never reset.
    SoupGet(const HttpGetOptions& options, HttpGetResult& result)
        : m_options(options), m_result(result) {}
    // Must run on the thread that constructed the object, as it pops the context pushed there.
    // Timers go first because their callbacks use this object, and the cancellable and context go
    // last because closing connections may still need them.
    ~SoupGet() {
        for (guint source : {m_connectTimer, m_totalTimer})
            if (source)
                g_source_destroy(g_main_context_find_source_by_id(m_context, source));
        if (m_message)
            g_object_unref(m_message);
        if (m_session)
            g_object_unref(m_session);
        // Let the closes that were started finish on our context before it goes.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_object_unref(m_cancel);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    void Run(const std::string& address) {
        GProxyResolver* proxies = ProxyResolverFromEnvironment();
        m_session = soup_session_new_with_options("user-agent", m_options.userAgent.c_str(),
                                                  "proxy-resolver", proxies, nullptr);
        g_object_unref(proxies);
        // Armed once per run and not in Send, so a single limit spans the redirects and the
        // reading of the body.
        m_totalTimer = AddTimer(m_options.totalTimeoutMs, &m_totalTimer);
        GUri* uri = g_uri_parse(address.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
        if (!uri)
            return;
        Send(uri);
        g_uri_unref(uri);
        // Sleeps until a source is ready. When a timer cancels the transfer, the pending operation
        // completes with an error, and its callback calls Finish, which ends this loop.
        while (!m_done)
            g_main_context_iteration(m_context, TRUE);
    }

private:
    static bool IsWebScheme(GUri* uri) {
        const char* scheme = g_uri_get_scheme(uri);
        return scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                          g_ascii_strcasecmp(scheme, "https") == 0);
    }

    // A timer on our context that cancels the transfer; it clears `*slot` when it fires.
    guint AddTimer(long ms, guint* slot) {
        // Zero or a negative limit becomes 1 ms, so it means an almost immediate timeout, not an
        // unlimited wait.
        GSource* source = g_timeout_source_new(static_cast<guint>(std::max(ms, 1L)));
        struct Fire {
            SoupGet* self;
            guint* slot;
        };
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                // The slot is cleared because the source is removed on return; StopConnectTimer or
                // the destructor would otherwise look up an id that no longer exists.
                auto* fire = static_cast<Fire*>(data);
                *fire->slot = 0;
                g_cancellable_cancel(fire->self->m_cancel);
                return G_SOURCE_REMOVE;
            },
            new Fire{this, slot}, [](gpointer data) { delete static_cast<Fire*>(data); });
        // After attaching, the context keeps the source alive, so the local reference can be
        // dropped. The Fire record is freed with the source, whether it fired or was destroyed
        // early.
        const guint id = g_source_attach(source, m_context);
        g_source_unref(source);
        return id;
    }

    // Harmless when no timer is running, so NetworkEvent and Sent can both call it.
    void StopConnectTimer() {
        if (m_connectTimer)
            g_source_destroy(g_main_context_find_source_by_id(m_context, m_connectTimer));
        m_connectTimer = 0;
    }

    void Send(GUri* uri) {
        // Redirect targets pass through here too, so a redirect to another scheme such as "file"
        // ends the transfer as failed.
        if (!IsWebScheme(uri))
            return Finish(false);
        if (m_message)
            g_object_unref(m_message);
        m_message = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
        // Redirects are followed here, so their count and their schemes are bounded.
        soup_message_add_flags(m_message, SOUP_MESSAGE_NO_REDIRECT);
        g_signal_connect(m_message, "network-event", G_CALLBACK(&SoupGet::NetworkEvent), this);
        soup_session_send_async(m_session, m_message, G_PRIORITY_DEFAULT, m_cancel, &SoupGet::Sent,
                                this);
    }

    static void NetworkEvent(SoupMessage*, GSocketClientEvent event, GIOStream*, SoupGet* self) {
        // The limit runs from name resolution until the connection is complete. A repeated event
        // must not start a second timer, because its id would overwrite the first.
        if (event == G_SOCKET_CLIENT_RESOLVING && !self->m_connectTimer)
            self->m_connectTimer =
                self->AddTimer(self->m_options.connectTimeoutMs, &self->m_connectTimer);
        else if (event == G_SOCKET_CLIENT_COMPLETE)
            self->StopConnectTimer();
    }

    static void Sent(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<SoupGet*>(data);
        self->StopConnectTimer();
        GInputStream* body = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
        // There is no stream after a network error or a cancellation. An HTTP error such as 404
        // still has one and is read like any other reply.
        if (!body)
            return self->Finish(false);
        const guint status = soup_message_get_status(self->m_message);
        const char* location = soup_message_headers_get_one(
            soup_message_get_response_headers(self->m_message), "Location");
        // A redirection status without a Location header is treated as the final reply.
        if (SOUP_STATUS_IS_REDIRECTION(status) && location) {
            g_object_unref(body);
            return self->Redirect(location);
        }
        self->m_result.status = static_cast<long>(status);
        self->m_body = body;
        self->ReadMore();
    }

    void Redirect(const char* location) {
        // With a limit of 3, three redirects are followed and the fourth fails the transfer; with
        // 0 the first one does.
        if (m_redirects >= m_options.maxRedirects)
            return Finish(false);
        ++m_redirects;
        GUri* next = g_uri_parse_relative(soup_message_get_uri(m_message), location,
                                          GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
        if (!next)
            return Finish(false);
        Send(next);
        g_uri_unref(next);
    }

    void ReadMore() {
        g_input_stream_read_bytes_async(m_body, kReadChunk, G_PRIORITY_DEFAULT, m_cancel,
                                        &SoupGet::Read, this);
    }

    static void Read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<SoupGet*>(data);
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
        if (!bytes)
            return self->Finish(false);
        gsize size = 0;
        const auto* chunk = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // An empty chunk marks the end of the body, the one place where a transfer completes
        // successfully.
        if (size == 0) {
            g_bytes_unref(bytes);
            return self->Finish(true);
        }
        // A body of exactly the cap is accepted. With a cap of 10000, chunks of 8192 and 1808
        // bytes fit, and one further byte fails the transfer.
        const bool fits = self->m_result.body.size() + size <= self->m_options.maxBodyBytes;
        if (fits)
            self->m_result.body.append(chunk, size);
        g_bytes_unref(bytes);
        if (!fits)
            return self->Finish(false);
        self->ReadMore();
    }

    void Finish(bool completed) {
        if (m_body) {
            // Closing reads what is left of a body to keep the connection; an abandoned one
            // (over its cap) must not be read on.
            if (!completed)
                g_cancellable_cancel(m_cancel);
            g_input_stream_close(m_body, m_cancel, nullptr);
            g_object_unref(m_body);
            m_body = nullptr;
        }
        // No connection outlives the call: the session is made for it alone.
        soup_session_abort(m_session);
        m_result.completed = completed;
        // Sent may have stored a status and Read part of a body before the failure; clearing them
        // keeps a partial reply from looking like an answer.
        if (!completed) {
            m_result.status = 0;
            m_result.body.clear();
        }
        m_done = true;
    }

    const HttpGetOptions& m_options;
    HttpGetResult& m_result;
    // Pushed as the thread's default when the object is built, before the session exists, so that
    // libsoup's callbacks are dispatched on the context Run iterates.
    GMainContext* m_context = [] {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        return context;
    }();
    GCancellable* m_cancel = g_cancellable_new();
    SoupSession* m_session = nullptr;
    SoupMessage* m_message = nullptr;
    GInputStream* m_body = nullptr;
    guint m_connectTimer = 0;
    guint m_totalTimer = 0;
    long m_redirects = 0;
    bool m_done = false;
};

}  // namespace

HttpGetResult HttpGet(std::u16string_view url, const HttpGetOptions& options) {
    HttpGetResult result;
    SoupGet get(options, result);
    get.Run(Utf16ToUtf8(url));
    return result;
}

// Needs both a 2xx status and a "1" in the body: 200 with "ok=1" confirms, 200 with "0" or 204
// with no body does not.
bool IsReportConfirmed(long status, std::string_view body) {
    if (status < 200 || status > 299)
        return false;
    // A "1" anywhere in the body lies on some line of it.
    return body.find('1') != std::string_view::npos;
}

bool SubmitDiskSerial(const ClientSettings& settings, std::u16string_view reportUrl,
                      const std::function<std::u16string()>& diskSerial,
                      const HttpGetOptions& options) {
    // Once the flag reads as set, the call returns true without a request and without reading the
    // disk.
    if (settings.ReadDiskSerialFlag())
        return true;
    const HttpGetResult answer = HttpGet(reportUrl, options);
    const bool confirmed = answer.completed && IsReportConfirmed(answer.status, answer.body);
    // Written whether or not the report was confirmed. The serial is obtained only after the
    // request has ended, from GetDiskSerial when the caller passed an empty function.
    settings.WriteDiskSerialResult(diskSerial ? diskSerial() : GetDiskSerial(), confirmed);
    return confirmed;
}
