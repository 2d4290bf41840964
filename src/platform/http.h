#pragma once
// HTTP(S) GET with a whole-exchange time-out. Every request carries "User-Agent: velk/<version>"
// and nothing else of velk's own (not even libcurl's "Accept: */*") unless the caller adds
// headers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace velk::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::chrono::milliseconds timeout{30000};
  bool followRedirects = true;
  // A body larger than this fails with "response body exceeds N bytes"; 0 means no limit.
  std::uint64_t maxBytes = 0;
  // httpDownload only: sees every byte written to the file, in order, as it arrives (to
  // checksum a download without reading it again).
  std::function<void(std::string_view)> onBody;
  // Asked while the transfer runs (at least once a second); true stops it with the error
  // "interrupted". May be empty.
  bool (*stop)() = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Transport failures are errors (curl's own wording, e.g. "Timeout was reached"); any HTTP
// status is a response.
Result<HttpResponse> httpGet(const HttpRequest& request);

// The GitHub REST API's base URL, for release listings and the copilot login check alike:
// VELK_GITHUB_API_URL when set and not empty, else the public API.
std::string githubApiBase();

// Called with (bytes so far, total or 0 when unknown).
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

// Streams the body into `dest`, a file the caller opened for writing, when the status is 200;
// returns the status. The file is left for the caller to close, or to remove on failure.
Result<long> httpDownload(const HttpRequest& request, File& dest, const Progress& progress = {});

#ifndef _WIN32
// Where the certificate authorities an HTTPS transfer trusts are looked for. SSL_CERT_FILE and
// SSL_CERT_DIR (`file`, `dir`: set and not empty) replace the search through `bundles` (files)
// and then `dirs` (hashed directories). `required`: finding none is an error (a libcurl with no
// place of its own compiled in would otherwise refuse every server with a vaguer message).
struct CertificateSearch {
  std::optional<std::string> file;
  std::optional<std::string> dir;
  std::span<const char* const> bundles;
  std::span<const char* const> dirs;
  bool required = false;
};

// The bundle file and the directory to hand to libcurl (either may be empty; both empty: its own
// default), and what named them: the variables, or the place the search found. A variable that names no readable file, or a directory list with an entry that is no
// directory, is an error naming it: a mistyped setting must not leave HTTPS with other trust.
struct CertificatePlaces {
  std::string file;
  std::string dir;
  std::string origin;
};
Result<CertificatePlaces> certificatePlaces(const CertificateSearch& search);
#endif

}  // namespace velk::platform
