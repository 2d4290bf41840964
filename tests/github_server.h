#pragma once
// A stand-in for the GitHub REST API and its release downloads on 127.0.0.1, and the archives a
// release carries, built in the test with libarchive. Shared by the unit and end-to-end tests.

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velk::test {

struct ArchiveEntry {
  std::string path{};
  std::string content{};
  int mode = 0755;
  bool directory = false;
  std::string symlink{};  // target, for a link entry
};

// The bytes of a zip (format "zip") or gzip-compressed tar (format "tar.gz") holding `entries`
// in the given order.
inline std::string makeArchive(const std::string& format, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  if (format == "zip") {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // Built in memory: the test archives are small.
  std::vector<char> buf(16 * 1024 * 1024);
  size_t used = 0;
  if (archive_write_open_memory(a, buf.data(), buf.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory failed");
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.directory) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (!e.symlink.empty()) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.symlink.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.mode);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (!e.directory && e.symlink.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Serves /repos/OWNER/REPO/releases/latest, the paged /repos/OWNER/REPO/releases listing and
// /download/NAME, and records every request path (with its query).
class FakeGithub {
 public:
  FakeGithub() {
    server_.Get(R"(/repos/([^/]+)/([^/]+)/releases/latest)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      if (latest_.is_null()) {
        res.status = 404;
        res.set_content(R"({"message":"Not Found"})", "application/json");
        return;
      }
      res.set_content(latest_.dump(), "application/json");
    });
    server_.Get(R"(/repos/([^/]+)/([^/]+)/releases)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      const size_t perPage = std::stoul(req.get_param_value("per_page"));
      const size_t page = std::stoul(req.get_param_value("page"));
      nlohmann::json list = nlohmann::json::array();
      for (size_t i = (page - 1) * perPage; i < releases_.size() && i < page * perPage; ++i) {
        list.push_back(releases_[i]);
      }
      res.set_content(list.dump(), "application/json");
    });
    server_.Get(R"(/download/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      if (auto slow = stalling_.find(req.matches[1]); slow != stalling_.end()) {
        // The first bytes, then nothing more until the server stops (a minute at most).
        res.set_content_provider(slow->second.size() * 2, "application/octet-stream",
                                 [this, head = slow->second](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) return sink.write(head.data(), head.size());
                                   for (int i = 0; i < 600 && !stopping_; ++i) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                   }
                                   return false;
                                 });
        return;
      }
      auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeGithub() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  FakeGithub(const FakeGithub&) = delete;
  FakeGithub& operator=(const FakeGithub&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A file served under /download/NAME, and the asset record pointing at it.
  nlohmann::json asset(const std::string& name, const std::string& bytes, const std::string& digest = "") {
    std::lock_guard lock(mu_);
    files_[name] = bytes;
    nlohmann::json a{{"name", name}, {"browser_download_url", url() + "/download/" + name}};
    a["digest"] = digest.empty() ? nlohmann::json(nullptr) : nlohmann::json(digest);
    return a;
  }

  // An asset whose download sends `head` (half of the announced length) and then stalls.
  nlohmann::json stallingAsset(const std::string& name, const std::string& head) {
    std::lock_guard lock(mu_);
    stalling_[name] = head;
    return {{"name", name}, {"browser_download_url", url() + "/download/" + name}, {"digest", nullptr}};
  }

  static nlohmann::json release(const std::string& tag, std::vector<nlohmann::json> assets = {},
                                bool draft = false, bool prerelease = false) {
    return {{"tag_name", tag}, {"draft", draft}, {"prerelease", prerelease}, {"assets", assets}};
  }

  void setLatest(nlohmann::json r) {
    std::lock_guard lock(mu_);
    latest_ = std::move(r);
  }
  void setReleases(std::vector<nlohmann::json> list) {
    std::lock_guard lock(mu_);
    releases_ = std::move(list);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::string> userAgents() const {
    std::lock_guard lock(mu_);
    return agents_;
  }
  // The names of the headers each request carried (sorted, ignoring case).
  std::vector<std::vector<std::string>> headerNames() const {
    std::lock_guard lock(mu_);
    return headerNames_;
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    std::string target = req.path;
    if (!req.params.empty()) {
      std::string q;
      // httplib keeps parameters sorted by name; rebuild in the order velk writes them.
      for (const char* key : {"per_page", "page"}) {
        if (req.has_param(key)) q += std::string(q.empty() ? "?" : "&") + key + "=" + req.get_param_value(key);
      }
      target += q;
    }
    requests_.push_back(target);
    agents_.push_back(req.get_header_value("User-Agent"));
    std::vector<std::string> names;
    for (const auto& [name, value] : req.headers) {
      // The server's own notes about the connection, not sent by the client.
      if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT") continue;
      names.push_back(name);
    }
    headerNames_.push_back(std::move(names));
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  nlohmann::json latest_;
  std::vector<nlohmann::json> releases_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> stalling_;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> requests_;
  std::vector<std::string> agents_;
  std::vector<std::vector<std::string>> headerNames_;
};

}  // namespace velk::test
