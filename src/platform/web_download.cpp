/*
 * Fetches one page of the program's web site into memory with libcurl. web_download turns down an
 * offline base first, then asks the program's resolver for the host's address and pins the
 * connection to that address. It checks the certificate, follows no redirect and hands each
 * arriving chunk to on_data, which keeps at most options.cap bytes in result.body. The outcome is
 * ok only when the transfer finished, or was cut on purpose, and the answer was status 200; each
 * later failure clears the body and sets error.
 */
#include "platform/web_download.h"

#include <curl/curl.h>

#include <QString>
#include <QUrl>
#include <memory>
#include <mutex>

#include "platform/resolver.h"
#include "platform/web_base.h"

namespace qf {

namespace {

struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
    std::string* body;
    size_t cap;
    bool cut = false;
};

// Once more bytes arrive than fit under cap, the part that fits is kept and cut is set. With cap
// 10 and two chunks of 6 bytes, the second chunk finds room 4, appends 4 and stops the transfer
// with a body of 10 bytes.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    const size_t room = sink->cap - sink->body->size();
    if (n > room) {
        sink->body->append(data, room);
        sink->cut = true;
        return 0;  // stops the transfer: the rest is not wanted
    }
    sink->body->append(data, n);
    return n;
}

}  // namespace

std::string web_host(const std::string& base) {
    const QUrl url(QString::fromStdString(base), QUrl::StrictMode);
    if (!url.isValid()) return {};
    return url.host().toStdString();
}

WebDownload web_download(const std::string& base, const std::string& path, const Resolver& resolver,
                         const WebDownloadOptions& options) {
    WebDownload result;
    if (web_base_is_offline(base)) {
        result.outcome = WebDownload::Outcome::offline;
        result.error = "the program has no web site";
        return result;
    }
    const QUrl url(QString::fromStdString(web_address(base, path)), QUrl::StrictMode);
    const std::string host = url.host().toStdString();
    // The port must be explicit because a CURLOPT_RESOLVE entry only applies to a request whose
    // host and port both match it.
    const int port = url.port(url.scheme() == "https" ? 443 : 80);
    // An empty address counts as offline rather than as an error, like an offline base.
    const std::string address = resolve_host_ip(resolver, host);
    if (address.empty()) {
        result.outcome = WebDownload::Outcome::offline;
        result.error = host + " does not resolve";
        return result;
    }

    // curl_global_init must run before any easy handle exists, and call_once makes it run once
    // even when the first calls come from several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) {
        result.error = "no connection could be set up";
        return result;
    }
    CURL* h = easy.get();
    // The connection goes to the address just looked up, under the site's own name (for TLS).
    std::unique_ptr<curl_slist, ListFree> resolve(
        curl_slist_append(nullptr, (host + ":" + std::to_string(port) + ":" + address).c_str()));
    std::unique_ptr<curl_slist, ListFree> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    const std::string full = url.toString(QUrl::FullyEncoded).toStdString();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Sink sink{&result.body, options.cap};
    curl_easy_setopt(h, CURLOPT_URL, full.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A 3xx answer is not followed, so it reaches the status check below and fails as a status
    // other than 200.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Timeouts then work without signals, which keeps libcurl usable off the main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Quillfen");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
        // Clearing the directory means peer certificates are checked against the given file alone.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, options.total_timeout_s);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // The write error that on_data causes on purpose when the body is full does not count as a
    // failure.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.cut)) {
        result.body.clear();
        result.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
        return result;
    }
    if (status != 200) {
        result.body.clear();
        result.error = "the site answered " + std::to_string(status);
        return result;
    }
    result.outcome = WebDownload::Outcome::ok;
    // Tells the caller that the body holds only the first cap bytes of a longer answer.
    result.cut = sink.cut;
    return result;
}

}  // namespace qf
