#pragma once
// A stand-in for the GitHub user endpoint on 127.0.0.1, answering GET /user as the test asks.
// Shared by the unit and end-to-end tests of the copilot identity probe.

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace velk::test {

class FakeUserAPI {
 public:
  enum class Answer { Login, LoginAndEmail, NoLogin, Unauthorized, InvalidJson, EscapedLogin, Hang };

  struct Seen {
    std::string path, authorization, accept, userAgent;
  };

  FakeUserAPI() {
    server_.Get("/user", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("Accept"),
                         req.get_header_value("User-Agent")});
        answer = answer_;
      }
      switch (answer) {
        case Answer::Login: res.set_content(R"({"login":"octo-user","id":1})", "application/json"); break;
        case Answer::LoginAndEmail:
          res.set_content(R"({"login":"octo-user","id":1,"email":"octo@ACME.com"})", "application/json");
          break;
        case Answer::NoLogin: res.set_content(R"({"id":1})", "application/json"); break;
        case Answer::Unauthorized:
          res.status = 401;
          res.set_content(R"({"message":"Bad credentials"})", "application/json");
          break;
        case Answer::InvalidJson: res.set_content("<html>not json", "text/html"); break;
        case Answer::EscapedLogin:
          res.set_content("{\"login\":\"\\u001b]0;pwned\\u0007octo\\u001b[31m-red\"}", "application/json");
          break;
        case Answer::Hang: {
          // Never answers on its own; the destructor lets it go so the server can stop.
          std::unique_lock lock(mu_);
          released_.wait(lock, [this] { return release_; });
          break;
        }
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  ~FakeUserAPI() {
    {
      std::lock_guard lock(mu_);
      release_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  FakeUserAPI(const FakeUserAPI&) = delete;
  FakeUserAPI& operator=(const FakeUserAPI&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = a;
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  Answer answer_ = Answer::Login;
  std::vector<Seen> seen_;
};

}  // namespace velk::test
