#pragma once
// Headless Chromium driven as a sysop's browser: tabs opened, their scripts asked for what the
// page shows, text typed into the focused element, through the browser's own debugging protocol
// over a WebSocket. Needs Boost (Beast), as velmarro-web does.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// After the standard headers: Asio 1.74 uses std::exchange without including <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace vel::test {

// A text as a JSON string.
inline std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The string value of "key":"..." first found in a JSON text, unescaped (UTF-8 kept as it is).
inline std::optional<std::string> json_field(const std::string& json, const std::string& key) {
  std::size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return std::nullopt;
  at += key.size() + 4;
  std::string out;
  while (at < json.size() && json[at] != '"') {
    char c = json[at++];
    if (c != '\\' || at >= json.size()) {
      out += c;
      continue;
    }
    char e = json[at++];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u': {
        auto code = static_cast<unsigned>(std::stoul(json.substr(at, 4), nullptr, 16));
        at += 4;
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default:
        out += e;
    }
  }
  return out;
}

class Chromium {
 public:
  // Starts the browser with a profile of its own in dir; flags are added to its command line.
  Chromium(const std::string& binary, const std::filesystem::path& dir,
           const std::vector<std::string>& flags = {})
      : ws_(io_) {
    std::filesystem::path profile = dir / "chromium-profile";
    std::filesystem::create_directories(profile);
    std::vector<std::string> args = {binary,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--remote-debugging-port=0",
                                     "--user-data-dir=" + profile.string()};
    if (::geteuid() == 0) args.emplace_back("--no-sandbox");
    args.insert(args.end(), flags.begin(), flags.end());
    args.emplace_back("about:blank");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(binary.c_str(), argv.data());
      ::_exit(127);
    }
    // The browser writes where its debugging endpoint listens once it does.
    std::filesystem::path active = profile / "DevToolsActivePort";
    for (int i = 0; i < 300; ++i) {
      std::ifstream in(active);
      std::string port, path;
      if (in && std::getline(in, port) && std::getline(in, path) && !path.empty()) {
        boost::beast::error_code ec;
        ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                               static_cast<unsigned short>(std::stoi(port))),
                                 ec);
        if (!ec) ws_.handshake("127.0.0.1:" + port, path, ec);
        if (!ec) {
          // A browser that stops answering ends a read in time, not the test's run.
          timeval wait{20, 0};
          ::setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait,
                       sizeof wait);
          ws_.read_message_max(std::size_t{64} << 20);
          ready_ = true;
          return;
        }
        ws_.next_layer().close(ec);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Chromium() {
    boost::beast::error_code ignored;
    ws_.next_layer().close(ignored);
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool ready() const { return ready_; }

  // Opens url in a new tab; the session to talk to it in, empty when it failed.
  std::string open(const std::string& url) {
    std::string target = command("", "Target.createTarget", "{\"url\":" + json_string(url) + "}");
    auto id = json_field(target, "targetId");
    if (!id) return "";
    std::string attached = command("", "Target.attachToTarget",
                                   "{\"targetId\":" + json_string(*id) + ",\"flatten\":true}");
    return json_field(attached, "sessionId").value_or("");
  }

  // What a script gives in the tab as a string (an expression of a string value); nullopt when
  // it threw or gave none.
  std::optional<std::string> eval(const std::string& session, const std::string& expression) {
    std::string reply = command(session, "Runtime.evaluate",
                                "{\"expression\":" + json_string(expression) +
                                    ",\"returnByValue\":true,\"awaitPromise\":true}");
    if (reply.find("\"exceptionDetails\"") != std::string::npos) return std::nullopt;
    if (reply.find("\"type\":\"string\"") == std::string::npos) return std::nullopt;
    return json_field(reply, "value");
  }

  // Asks the script again and again until it gives a string that pass(es); the last one given.
  template <typename Pass>
  std::string wait_for(const std::string& session, const std::string& expression, Pass pass,
                       std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = eval(session, expression).value_or("");
      if (pass(last)) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return last;
  }

  // Text typed into the tab's focused element, as a keyboard would.
  void type(const std::string& session, const std::string& text) {
    command(session, "Input.insertText", "{\"text\":" + json_string(text) + "}");
  }

 private:
  using tcp = boost::asio::ip::tcp;

  std::string command(const std::string& session, const std::string& method,
                      const std::string& params) {
    if (!ready_) return "";
    int id = ++next_id_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + json_string(method) +
                          ",\"params\":" + params +
                          (session.empty() ? "" : ",\"sessionId\":" + json_string(session)) + "}";
    boost::beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(message), ec);
    if (ec) return "";
    // Replies begin with their id; the events between them are passed over.
    const std::string mine = "{\"id\":" + std::to_string(id) + ",";
    for (int i = 0; i < 10000; ++i) {
      boost::beast::flat_buffer frame;
      ws_.read(frame, ec);
      if (ec) return "";
      std::string text = boost::beast::buffers_to_string(frame.data());
      if (text.starts_with(mine)) return text;
    }
    return "";
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<tcp::socket> ws_;
  pid_t pid_ = -1;
  bool ready_ = false;
  int next_id_ = 0;
};

}  // namespace vel::test
