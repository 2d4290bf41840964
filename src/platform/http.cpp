#include "platform/http.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "base/version.h"

namespace velk::platform {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileDeleter {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Sink {
  std::string* body = nullptr;
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  std::uint64_t max = 0;
  bool tooLarge = false;
  long* status = nullptr;
  CURL* curl = nullptr;
  bool writeError = false;
};

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->max != 0 && sink->written + len > sink->max) {
    sink->tooLarge = true;
    return 0;
  }
  if (sink->file != nullptr) {
    // Only a 200 answer is written to the file; an error page is dropped.
    long code = 0;
    curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200 && std::fwrite(data, 1, len, sink->file) != len) {
      sink->writeError = true;
      return 0;
    }
  } else {
    sink->body->append(data, len);
  }
  sink->written += len;
  return len;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  const auto* progress = static_cast<const Progress*>(user);
  if (*progress) (*progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  return 0;
}

Result<long> perform(const HttpRequest& req, Sink& sink, const Progress* progress) {
  globalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail(Error("initialising HTTP client failed"));
  sink.curl = curl.get();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& h : req.headers) {
    headers.reset(curl_slist_append(headers.release(), h.c_str()));
  }
  const std::string agent = "velk/" + std::string(kVersion);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Only web addresses: a recipes URL that names a local file must not be read as one.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (progress != nullptr && *progress) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, progress);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (sink.tooLarge) return fail(Error("response body exceeds " + std::to_string(sink.max) + " bytes"));
  if (sink.writeError) return fail(Error("writing download: no space or write error"));
  if (rc != CURLE_OK) {
    return fail(Error(errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc))));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

Result<HttpResponse> httpGet(const HttpRequest& request) {
  HttpResponse response;
  Sink sink;
  sink.body = &response.body;
  sink.max = request.maxBytes;
  auto status = perform(request, sink, nullptr);
  if (!status) return fail(status.error());
  response.status = *status;
  return response;
}

Result<long> httpDownload(const HttpRequest& request, const std::filesystem::path& dest,
                          const Progress& progress) {
  std::unique_ptr<std::FILE, FileDeleter> file(std::fopen(dest.c_str(), "wb"));
  if (!file) return fail(osError("open", dest.string(), errno));
  Sink sink;
  sink.file = file.get();
  sink.max = request.maxBytes;
  auto status = perform(request, sink, &progress);
  if (!status) return status;
  if (std::fclose(file.release()) != 0) return fail(osError("close", dest.string(), errno));
  return status;
}

}  // namespace velk::platform
