#include "platform/http.h"

#include <curl/curl.h>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/quote.h"
#include "base/strings.h"
#include "base/version.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/file.h"

namespace velk::platform {
namespace {

// libcurl and the libraries it pulls in cost about as much to map at start-up as the rest of
// velk together, yet only installs and the copilot login check talk HTTP. So it is loaded on
// first use instead of at every start (on POSIX; Windows and the portable Linux build link it
// into velk, with none of those chains: there is nothing to defer).
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

#if defined(_WIN32) || defined(VELK_STATIC_LIBS)
// Linked statically (with Schannel or OpenSSL for TLS): the functions are simply there.
Result<const CurlApi*> loadCurl() {
  static const CurlApi api = [] {
    CurlApi a{&curl_global_init, &curl_easy_init, &curl_easy_setopt, &curl_easy_perform,
              &curl_easy_getinfo, &curl_easy_cleanup, &curl_easy_strerror, &curl_slist_append,
              &curl_slist_free_all};
    a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return &api;
}
#else
#if defined(__APPLE__)
constexpr const char* kCurlLibrary = "libcurl.4.dylib";
#else
constexpr const char* kCurlLibrary = "libcurl.so.4";
#endif

Result<const CurlApi*> loadCurl() {
  static CurlApi api{};
  static Result<void> loaded = [] () -> Result<void> {
    auto lib = DynamicLibrary::open(kCurlLibrary);
    if (!lib) return fail(lib.error());
    const bool ok = lib->bind(api.global_init, "curl_global_init") &&
                    lib->bind(api.easy_init, "curl_easy_init") &&
                    lib->bind(api.easy_setopt, "curl_easy_setopt") &&
                    lib->bind(api.easy_perform, "curl_easy_perform") &&
                    lib->bind(api.easy_getinfo, "curl_easy_getinfo") &&
                    lib->bind(api.easy_cleanup, "curl_easy_cleanup") &&
                    lib->bind(api.easy_strerror, "curl_easy_strerror") &&
                    lib->bind(api.slist_append, "curl_slist_append") &&
                    lib->bind(api.slist_free_all, "curl_slist_free_all");
    if (!ok) return fail(Error(std::string("loading ") + kCurlLibrary + ": a needed function is missing"));
    api.global_init(CURL_GLOBAL_DEFAULT);
    return {};
  }();
  if (!loaded) return fail(loaded.error());
  return &api;
}
#endif

#ifndef _WIN32
// Where distributions keep their certificate authorities: Debian, Ubuntu and Arch; Fedora and
// RHEL (two forms); openSUSE; Alpine. The portable build's libcurl has no place compiled in, and
// a distribution's libcurl knows only its own distribution's. The hashed directory is the last
// resort of a system whose bundle file is missing.
constexpr std::array<const char*, 5> kCaBundles = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr std::array<const char*, 1> kCaDirs = {"/etc/ssl/certs"};
#if defined(VELK_STATIC_LIBS)
constexpr bool kCurlHasNoCaPlace = true;
#else
constexpr bool kCurlHasNoCaPlace = false;
#endif

bool isReadableFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The texts of `list`, separated by commas, for a message.
std::string listed(std::span<const char* const> list) {
  std::vector<std::string> parts(list.begin(), list.end());
  return join(parts, ", ");
}

// Points the transfer at the certificate authorities certificatePlaces() finds, read from the
// environment as OpenSSL's own programs read it. An HTTPS transfer fails when they are wrong or
// missing; a plain one goes on without them (a redirect to HTTPS still checks the server, against
// libcurl's own default or against nothing, which refuses it).
// Returns what named them, for a failure to load them.
Result<std::string> useCertificates(const CurlApi& api, CURL* c, bool secure) {
  auto places = certificatePlaces({getEnv("SSL_CERT_FILE"), getEnv("SSL_CERT_DIR"), kCaBundles,
                                   kCaDirs, kCurlHasNoCaPlace});
  if (!places) return secure ? fail(places.error()) : Result<std::string>{};
  if (places->file.empty() && places->dir.empty()) return places->origin;  // libcurl's own
  // Both, one perhaps as none: what was found replaces libcurl's own places rather than adding
  // to them, whichever libcurl this is (a distribution's knows a bundle and a directory).
  const auto text = [](const std::string& s) { return s.empty() ? static_cast<const char*>(nullptr) : s.c_str(); };
  api.easy_setopt(c, CURLOPT_CAINFO, text(places->file));
  api.easy_setopt(c, CURLOPT_CAPATH, text(places->dir));
  return places->origin;
}
#endif

struct Sink {
  std::string* body = nullptr;
  File* file = nullptr;
  std::uint64_t written = 0;
  std::uint64_t max = 0;
  bool tooLarge = false;
  long* status = nullptr;
  CURL* curl = nullptr;
  const CurlApi* api = nullptr;
  const std::function<void(std::string_view)>* tap = nullptr;
  std::optional<Error> writeError;
  const Progress* progress = nullptr;
  bool (*stop)() = nullptr;
  bool stopped = false;
};

// Whether the caller wants the transfer ended now; remembered, so that the error says so.
bool stopWanted(Sink& sink) {
  if (sink.stop != nullptr && sink.stop()) sink.stopped = true;
  return sink.stopped;
}

size_t onData(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (stopWanted(*sink)) return 0;
  if (sink->max != 0 && sink->written + len > sink->max) {
    sink->tooLarge = true;
    return 0;
  }
  if (sink->file != nullptr) {
    // Only a 200 answer is written to the file; an error page is dropped.
    long code = 0;
    sink->api->easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code == 200) {
      if (auto w = sink->file->writeAll(std::string_view(data, len)); !w) {
        sink->writeError = w.error();
        return 0;
      }
      if (*sink->tap) (*sink->tap)(std::string_view(data, len));
    }
  } else {
    sink->body->append(data, len);
  }
  sink->written += len;
  return len;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  if (stopWanted(*sink)) return 1;
  if (sink->progress != nullptr && *sink->progress) {
    (*sink->progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
  }
  return 0;
}

// Whether "Name: value" is the header `name` (header names ignore case).
bool isHeader(std::string_view header, std::string_view name) {
  const size_t colon = header.find(':');
  return colon != std::string_view::npos && equalFoldAscii(trimSpace(header.substr(0, colon)), name);
}

Result<long> perform(const HttpRequest& req, Sink& sink, const Progress* progress) {
  auto loaded = loadCurl();
  if (!loaded) return fail(loaded.error());
  const CurlApi& api = **loaded;
  struct CurlDeleter {
    const CurlApi* api;
    void operator()(CURL* c) const { api->easy_cleanup(c); }
  };
  struct SlistDeleter {
    const CurlApi* api;
    void operator()(curl_slist* l) const { api->slist_free_all(l); }
  };
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
  if (!curl) return fail(Error("initialising HTTP client failed"));
  sink.curl = curl.get();
  sink.api = &api;
  std::unique_ptr<curl_slist, SlistDeleter> headers(nullptr, SlistDeleter{&api});
  const auto append = [&](const char* h) { headers.reset(api.slist_append(headers.release(), h)); };
  bool callerAccept = false;
  for (const auto& h : req.headers) {
    append(h.c_str());
    callerAccept = callerAccept || isHeader(h, "Accept");
  }
  // libcurl sends "Accept: */*" unless told otherwise; velk sends no header of its own beyond
  // the User-Agent, so an empty value removes it.
  if (!callerAccept) append("Accept:");
  const std::string agent = "velk/" + std::string(kVersion);
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, req.url.c_str());
  api.easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  if (headers) api.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Only web addresses: a recipes URL that names a local file must not be read as one.
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  std::string trustOrigin;
#ifndef _WIN32
  const bool secure = req.url.size() >= 6 && equalFoldAscii(std::string_view(req.url).substr(0, 6), "https:");
  auto trusted = useCertificates(api, c, secure);
  if (!trusted) return fail(trusted.error());
  trustOrigin = *trusted;
#endif
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, onData);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Larger reads than the 16 KiB default: fewer callbacks and writes for big downloads.
  api.easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  sink.progress = progress;
  sink.stop = req.stop;
  if ((progress != nullptr && *progress) || req.stop != nullptr) {
    // Called about once a second even while no byte arrives, so a stop is seen on a stalled
    // transfer too.
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  const CURLcode rc = api.easy_perform(c);
  if (sink.stopped) return fail(Error("interrupted"));
  if (sink.tooLarge) return fail(Error("response body exceeds " + std::to_string(sink.max) + " bytes"));
  if (sink.writeError) return fail(wrap("writing download", *sink.writeError));
  if (rc != CURLE_OK) {
    std::string message = errbuf[0] != '\0' ? std::string(errbuf) : std::string(api.easy_strerror(rc));
    // A file that is there but holds no certificate: say which setting or search named it.
    if (rc == CURLE_SSL_CACERT_BADFILE && !trustOrigin.empty()) message += " (named by " + trustOrigin + ")";
    return fail(Error(message));
  }
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

#ifndef _WIN32
Result<CertificatePlaces> certificatePlaces(const CertificateSearch& search) {
  const bool fileGiven = search.file && !search.file->empty();
  const bool dirGiven = search.dir && !search.dir->empty();
  CertificatePlaces places;
  if (fileGiven) {
    if (!isReadableFile(*search.file)) {
      return fail(Error("SSL_CERT_FILE names " + quote(*search.file) + ", which is not a readable file"));
    }
    places.file = *search.file;
    places.origin = "SSL_CERT_FILE";
  }
  if (dirGiven) {
    // A list, as OpenSSL reads it: every entry must be a directory.
    for (const auto& entry : split(*search.dir, ":")) {
      if (!entry.empty() && !isDirectory(entry)) {
        return fail(Error("SSL_CERT_DIR names " + quote(entry) + ", which is not a directory"));
      }
    }
    places.dir = *search.dir;
    places.origin = fileGiven ? "SSL_CERT_FILE and SSL_CERT_DIR" : "SSL_CERT_DIR";
  }
  if (fileGiven || dirGiven) return places;
  for (const char* bundle : search.bundles) {
    if (isReadableFile(bundle)) {
      places.file = places.origin = bundle;
      return places;
    }
  }
  for (const char* dir : search.dirs) {
    if (isDirectory(dir)) {
      places.dir = places.origin = dir;
      return places;
    }
  }
  if (search.required) {
    return fail(Error("no certificate authorities found to check HTTPS servers with (looked for " +
                      listed(search.bundles) + " and " + listed(search.dirs) +
                      "); set SSL_CERT_FILE to a bundle of them or SSL_CERT_DIR to a directory"));
  }
  return places;
}
#endif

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

Result<long> httpDownload(const HttpRequest& request, File& dest, const Progress& progress) {
  Sink sink;
  sink.file = &dest;
  sink.max = request.maxBytes;
  sink.tap = &request.onBody;
  return perform(request, sink, &progress);
}

std::string githubApiBase() {
  auto v = getEnv("VELK_GITHUB_API_URL");
  if (v && !v->empty()) return *v;
  return "https://api.github.com";
}

}  // namespace velk::platform
