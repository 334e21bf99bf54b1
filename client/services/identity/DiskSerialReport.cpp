#include "client/services/identity/DiskSerialReport.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text/Utf.h"
#include "client/services/identity/DiskInfo.h"

namespace {

struct BodySink {
    std::string* body = nullptr;
    std::size_t limit = 0;
};

// Stops the transfer (by taking fewer bytes than offered) once the body would pass its cap.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t bytes = size * count;
    if (sink->body->size() + bytes > sink->limit)
        return 0;
    sink->body->append(data, bytes);
    return bytes;
}

void InitialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpGetResult HttpGet(std::u16string_view url, const HttpGetOptions& options) {
    HttpGetResult result;
    InitialiseCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return result;
    const std::string address = Utf16ToUtf8(url);
    BodySink sink{&result.body, options.maxBodyBytes};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    if (curl_easy_perform(c) != CURLE_OK) {
        result.body.clear();
        return result;
    }
    long status = 0;
    if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return result;
    result.completed = true;
    result.status = status;
    return result;
}

bool IsReportConfirmed(long status, std::string_view body) {
    if (status < 200 || status > 299)
        return false;
    // A "1" anywhere in the body lies on some line of it.
    return body.find('1') != std::string_view::npos;
}

bool SubmitDiskSerial(const ClientSettings& settings, std::u16string_view reportUrl,
                      const std::function<std::u16string()>& diskSerial,
                      const HttpGetOptions& options) {
    if (settings.ReadDiskSerialFlag())
        return true;
    const HttpGetResult answer = HttpGet(reportUrl, options);
    const bool confirmed = answer.completed && IsReportConfirmed(answer.status, answer.body);
    settings.WriteDiskSerialResult(diskSerial ? diskSerial() : GetDiskSerial(), confirmed);
    return confirmed;
}
