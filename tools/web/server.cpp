#include "web/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After the standard headers: Asio 1.74 uses std::exchange without including <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "overview/nodes.hpp"
#include "platform/clock.hpp"
#include "platform/console_server.hpp"
#include "platform/json.hpp"
#include "platform/key_decoder.hpp"
#include "platform/unix_socket.hpp"
#include "web/assets.hpp"

namespace vel::web {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using local = net::local::stream_protocol;
using namespace std::chrono_literals;

constexpr std::size_t max_header = std::size_t{8} * 1024;
constexpr std::size_t max_hello = 256;
constexpr std::size_t max_pending_keys = 4096;
// A node is asked for its status, reconnected to or asked for its whole screen at most this often.
constexpr auto at_most_every = 1s;
constexpr auto answer_time = 300ms;

// node12.sock is node 12; any other name is no node of the page's.
std::optional<int> node_id(std::string_view name) {
  if (!name.starts_with("node") || !name.ends_with(".sock")) return std::nullopt;
  // The 9 is the four characters of node and the five of .sock: node12.sock has 11, which leaves
  // the two digits. At most three digits are let through, so the sum below cannot exceed 999.
  std::string_view digits = name.substr(4, name.size() - 9);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

const char* state_name(overview::NodeView::State state) {
  switch (state) {
    case overview::NodeView::State::answered:
      return "answered";
    case overview::NodeView::State::silent:
      return "silent";
    case overview::NodeView::State::refused:
      return "refused";
    case overview::NodeView::State::foreign:
      return "foreign";
    case overview::NodeView::State::stale:
      break;
  }
  return "stale";
}

std::string nodes_json(const std::vector<overview::NodeView>& nodes, bool keys) {
  std::string out = std::string("{\"keys\":") + (keys ? "true" : "false") + ",\"nodes\":[";
  bool first = true;
  for (const auto& n : nodes) {
    std::string name = n.socket.substr(n.socket.rfind('/') + 1);
    auto id = node_id(name);
    if (!id) continue;
    out += first ? "" : ",";
    first = false;
    out += "{\"id\":\"" + std::to_string(*id) + "\",\"socket\":" + vel::json_string(name) +
           ",\"state\":\"" + state_name(n.state) + "\"";
    for (const auto& [field, value] : n.fields)
      out += "," + vel::json_string(field) + ":" + vel::json_string(value);
    out += "}";
  }
  return out + "]}";
}

struct Request {
  std::string path;
  std::string token;  // as the query gave it
  std::string rest;   // the query without the token
  std::optional<int> node;
};

Request split_target(std::string_view target) {
  Request r;
  std::size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return r;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=")) {
      r.token = std::string(pair.substr(6));
    } else {
      if (pair.starts_with("node="))
        r.node = node_id("node" + std::string(pair.substr(5)) + ".sock");
      r.rest += (r.rest.empty() ? "" : "&") + std::string(pair);
    }
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
  }
  return r;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The name in a Host header, without its port: "[::1]:8437" is "::1".
std::string host_name(std::string_view host) {
  if (host.starts_with("[")) {
    std::size_t end = host.find(']');
    return end == std::string_view::npos ? std::string() : lower(host.substr(1, end - 1));
  }
  return lower(host.substr(0, host.find(':')));
}

// The value of one cookie in a Cookie header.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    std::size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (pair.starts_with(' ')) pair.remove_prefix(1);
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    header.remove_prefix(semi == std::string_view::npos ? header.size() : semi + 1);
  }
  return {};
}

// Connections are counted by where they come from: one address, or one IPv6 /64, a network's
// usual share.
std::string client_of(const tcp::endpoint& peer) {
  net::ip::address a = peer.address();
  if (a.is_v6() && !a.to_v6().is_v4_mapped()) {
    auto bytes = a.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
  }
  if (a.is_v6()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

const char* content_type(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

class Server;
class NodeFeed;

// One of the limited connection slots, given back when the last holder goes.
class Slot {
 public:
  Slot(std::map<std::string, std::size_t>& per_client, std::size_t& total, std::string client)
      : per_client_(per_client), total_(total), client_(std::move(client)) {
    ++per_client_[client_];
    ++total_;
  }
  ~Slot() {
    --total_;
    if (--per_client_[client_] == 0) per_client_.erase(client_);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::map<std::string, std::size_t>& per_client_;
  std::size_t& total_;
  std::string client_;
};

class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  Viewer(beast::tcp_stream stream, Server& server, int node, std::shared_ptr<Slot> slot)
      : ws_(std::move(stream)), server_(server), node_(node), slot_(std::move(slot)) {}
  void start(const http::request<http::empty_body>& request);
  void send(const std::shared_ptr<const std::string>& bytes) { queue(bytes, false); }
  // A line for the page beside the screen (a text message, the screen's are binary).
  void note(const std::string& text) { queue(std::make_shared<const std::string>(text), true); }
  // Closes once what is queued has gone.
  void finish();
  void drop();

 private:
  void queue(const std::shared_ptr<const std::string>& bytes, bool text);
  void read();
  void write_next();

  struct Message {
    std::shared_ptr<const std::string> bytes;
    bool text;
  };
  websocket::stream<beast::tcp_stream> ws_;
  Server& server_;
  int node_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<NodeFeed> feed_;
  beast::flat_buffer in_;
  std::deque<Message> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool finishing_ = false;
  bool dropped_ = false;
};

// The one console connection to a node that every viewer of it shares. It tells the node it only
// watches, so a console that comes is let in in its place; it then asks again once a second until
// the node's console is free, keeping its viewers. A viewer that comes gets the whole screen
// within a second, sent to every viewer at most once a second, however many come and go.
class NodeFeed : public std::enable_shared_from_this<NodeFeed> {
 public:
  NodeFeed(net::io_context& io, std::string path, Server& server, int node)
      : io_(io),
        socket_(io),
        path_(std::move(path)),
        server_(server),
        node_(node),
        idle_(io),
        retry_(io),
        repaint_(io) {}
  void join(const std::shared_ptr<Viewer>& viewer);
  void keys(std::string_view bytes);
  // A viewer has gone; with the last one the node's console is let go for the sysop.
  void leave(const Viewer* gone);

 private:
  void connect();
  void connect_soon();
  void read(unsigned generation);
  void lost();
  void end(const std::string& why);
  void tell(const std::string& text);
  void broadcast(std::string bytes);
  void ask_repaint();
  void write_keys();

  net::io_context& io_;
  local::socket socket_;
  std::string path_;
  Server& server_;
  int node_;
  unsigned generation_ = 0;
  bool connected_ = false;
  bool greeted_ = false;
  bool ended_ = false;
  bool retry_pending_ = false;
  std::string waiting_note_;  // why the screen is not coming, for a viewer that comes meanwhile
  std::string hello_;
  std::array<char, 4096> buffer_{};
  std::vector<std::weak_ptr<Viewer>> viewers_;
  KeyDecoder decoder_;
  SystemClock clock_;
  net::steady_timer idle_;
  net::steady_timer retry_;
  net::steady_timer repaint_;
  std::chrono::steady_clock::time_point connected_at_{};
  std::chrono::steady_clock::time_point repainted_at_{};
  bool repaint_due_ = false;
  std::string keys_out_;
  bool writing_keys_ = false;
};

// The nodes' status, asked in a thread of its own only when a page wants it, and no node more
// often than once a second however many pages ask.
class StatusAsker {
 public:
  using Done = std::function<void(std::string)>;
  StatusAsker(net::io_context& io, std::string dir, NodeUsers users, bool keys)
      : io_(io), dir_(std::move(dir)), users_(users), keys_(keys) {}
  void start() {
    thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
  }
  // done(json) is called on the server's own thread.
  void want(std::optional<int> node, Done done) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({node, std::move(done)});
    }
    wake_.notify_one();
  }

 private:
  struct Job {
    std::optional<int> node;
    Done done;
  };
  struct Known {
    overview::NodeView view;
    std::chrono::steady_clock::time_point asked;
  };

  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      std::vector<Job> jobs;
      {
        std::unique_lock lock(mutex_);
        // Asleep until a page asks: no timer, no wake.
        if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
        jobs.swap(jobs_);
      }
      std::map<int, std::string> sockets;
      for (const std::string& path : overview::node_sockets(dir_)) {
        if (auto id = node_id(path.substr(path.rfind('/') + 1))) sockets[*id] = path;
      }
      std::set<int> wanted;
      for (const Job& job : jobs) {
        if (!job.node) {
          for (const auto& entry : sockets) wanted.insert(entry.first);
        } else if (sockets.contains(*job.node)) {
          wanted.insert(*job.node);
        }
      }
      auto now = std::chrono::steady_clock::now();
      std::vector<std::string> to_ask;
      std::vector<int> asked_ids;
      for (int id : wanted) {
        auto it = known_.find(id);
        if (it == known_.end() || it->second.view.socket != sockets[id] ||
            now - it->second.asked >= at_most_every) {
          to_ask.push_back(sockets[id]);
          asked_ids.push_back(id);
        }
      }
      auto views = overview::ask_nodes(to_ask, answer_time, users_);
      for (std::size_t i = 0; i < views.size(); ++i) known_[asked_ids[i]] = {views[i], now};
      std::erase_if(known_, [&](const auto& entry) { return !sockets.contains(entry.first); });
      for (Job& job : jobs) {
        std::vector<overview::NodeView> shown;
        for (const auto& [id, known] : known_) {
          if (!job.node || *job.node == id) shown.push_back(known.view);
        }
        net::post(io_, [done = std::move(job.done), json = nodes_json(shown, keys_)]() mutable {
          done(std::move(json));
        });
      }
    }
  }

  net::io_context& io_;
  std::string dir_;
  NodeUsers users_;
  bool keys_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<Job> jobs_;
  std::map<int, Known> known_;  // the thread's own
  std::jthread thread_;
};

class Server {
 public:
  explicit Server(const Options& options)
      : options_(options),
        acceptor_(io_),
        signals_(io_, SIGTERM, SIGINT),
        status_(io_, options.dir, options.users, options.token.has_value()) {
    allowed_hosts_.insert("localhost");
    allowed_hosts_.insert(host_name(options_.address.find(':') != std::string::npos
                                        ? "[" + options_.address + "]"
                                        : options_.address));
    for (const std::string& h : options_.hosts) allowed_hosts_.insert(host_name(h));
  }

  int run(void (*ready)(unsigned short)) {
    beast::error_code ec;
    tcp::endpoint at(net::ip::make_address(options_.address, ec), options_.port);
    if (ec) return fail("--listen " + options_.address + ": " + ec.message());
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
      return fail(options_.address + ":" + std::to_string(options_.port) + ": " + ec.message());
    port_ = acceptor_.local_endpoint().port();
    cookie_name_ = "velmarro-web-" + std::to_string(port_);
    signals_.async_wait([this](beast::error_code, int) { stop(); });
    status_.start();
    accept();
    if (ready) ready(port_);
    io_.run();
    return 0;
  }

  const Options& options() const { return options_; }
  bool keys_allowed() const { return options_.token.has_value(); }
  const std::string& cookie_name() const { return cookie_name_; }
  bool host_allowed(std::string_view host) const {
    std::string name = host_name(host);
    return !name.empty() && allowed_hosts_.contains(name);
  }
  bool token_matches(const std::string& token) const {
    return options_.token && !token.empty() && same_secret(token, *options_.token);
  }
  void nodes(std::optional<int> node, StatusAsker::Done done) {
    status_.want(node, std::move(done));
  }
  std::shared_ptr<NodeFeed> feed(int node) {
    auto& f = feeds_[node];
    if (!f) {
      f = std::make_shared<NodeFeed>(io_, options_.dir + "/node" + std::to_string(node) + ".sock",
                                     *this, node);
    }
    return f;
  }
  void forget(int node, const NodeFeed* feed) {
    auto it = feeds_.find(node);
    if (it != feeds_.end() && it->second.get() == feed) feeds_.erase(it);
  }

 private:
  int fail(const std::string& what) {
    std::fprintf(stderr, "velmarro-web: %s\n", what.c_str());
    return 1;
  }
  void stop() {
    acceptor_.close();
    io_.stop();
  }
  void accept();

  Options options_;
  // Before the io_context: handlers it still holds when it goes give their slots back here.
  std::size_t connections_ = 0;
  std::map<std::string, std::size_t> per_client_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  StatusAsker status_;
  unsigned short port_ = 0;
  std::string cookie_name_;
  std::set<std::string> allowed_hosts_;
  std::map<int, std::shared_ptr<NodeFeed>> feeds_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Server& server, std::shared_ptr<Slot> slot)
      : stream_(std::move(socket)), server_(server), slot_(std::move(slot)) {}

  // Starts one request; respond calls it again when the connection is kept for another.
  void read() {
    // A parser serves one message, so each request gets a new one. The buffer stays, as it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(max_header);
    // A request with a body is refused while reading, since GET is all that is answered.
    parser_->body_limit(0);
    // A request that has not come whole in time is dropped: a slow sender holds nothing long.
    stream_.expires_after(std::chrono::seconds(server_.options().limits.request_seconds));
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

 private:
  static std::string header(const http::request<http::empty_body>& request, http::field f) {
    auto v = request[f];
    return std::string(v.data(), v.size());
  }
  static std::string header(const http::request<http::empty_body>& request, const char* name) {
    auto v = request[name];
    return std::string(v.data(), v.size());
  }

  void on_read(beast::error_code ec) {
    if (ec) return close();
    http::request<http::empty_body> request = parser_->release();
    auto raw_target = request.target();
    Request target = split_target(std::string_view(raw_target.data(), raw_target.size()));
    set_cookie_.clear();
    if (request.method() != http::verb::get)
      return respond(request, http::status::method_not_allowed, "GET only\n");
    // A name rebound to this machine (DNS rebinding) is not this server's name.
    std::string host = header(request, http::field::host);
    if (!server_.host_allowed(host))
      return respond(request, http::status::misdirected_request, "not this server's name\n");
    // Only the page itself may ask: another site's page (or another port's) gets nothing.
    std::string origin = header(request, http::field::origin);
    if (!origin.empty() && origin != "http://" + host && origin != "https://" + host)
      return respond(request, http::status::forbidden, "another site's page\n");
    std::string site = header(request, "Sec-Fetch-Site");
    if ((site == "cross-site" || site == "same-site") &&
        header(request, "Sec-Fetch-Mode") != "navigate")
      return respond(request, http::status::forbidden, "another site's page\n");
    bool from_query = false;
    if (server_.keys_allowed()) {
      std::string bearer = header(request, http::field::authorization);
      bearer = bearer.starts_with("Bearer ") ? bearer.substr(7) : "";
      from_query = server_.token_matches(target.token);
      if (!from_query && !server_.token_matches(bearer) &&
          !server_.token_matches(
              cookie_value(header(request, http::field::cookie), server_.cookie_name())))
        return respond(request, http::status::forbidden, "a token is needed\n");
      // The token goes on in a cookie the page's scripts cannot read, sent to this site alone.
      if (from_query) {
        set_cookie_ =
            server_.cookie_name() + "=" + target.token + "; Path=/; HttpOnly; SameSite=Strict";
      }
    }
    if (websocket::is_upgrade(request)) return upgrade(request, target);
    if (target.path == "/nodes") {
      return server_.nodes(target.node, [self = shared_from_this(), request](std::string json) {
        self->respond(request, http::status::ok, std::move(json), "application/json");
      });
    }
    std::string_view name = std::string_view(target.path).substr(target.path.empty() ? 0 : 1);
    // The address bar, its history and a proxy's log keep the page's address without the token.
    if (from_query && name.empty()) {
      return redirect(request, "/" + (target.rest.empty() ? "" : "?" + target.rest));
    }
    if (name.empty()) name = "index.html";
    for (const Asset& a : assets()) {
      if (a.name == name)
        return respond(request, http::status::ok, std::string(a.bytes), content_type(name));
    }
    respond(request, http::status::not_found, "not found\n");
  }

  void upgrade(const http::request<http::empty_body>& request, const Request& target) {
    std::optional<int> node;
    if (target.path.starts_with("/ws/")) node = node_id("node" + target.path.substr(4) + ".sock");
    if (!node) return respond(request, http::status::not_found, "no such node\n");
    stream_.expires_never();
    std::make_shared<Viewer>(std::move(stream_), server_, *node, slot_)->start(request);
  }

  void redirect(const http::request<http::empty_body>& request, const std::string& to) {
    auto response = std::make_shared<http::response<http::string_body>>(http::status::see_other,
                                                                        request.version());
    response->set(http::field::location, to);
    send(request, response);
  }

  void respond(const http::request<http::empty_body>& request, http::status status,
               std::string body, const char* type = "text/plain; charset=utf-8") {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::content_type, type);
    response->body() = std::move(body);
    send(request, response);
  }

  void send(const http::request<http::empty_body>& request,
            const std::shared_ptr<http::response<http::string_body>>& response) {
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set("X-Frame-Options", "DENY");
    response->set("Referrer-Policy", "no-referrer");
    response->set("Content-Security-Policy",
                  "default-src 'self'; connect-src 'self'; style-src 'self' 'unsafe-inline'; "
                  "frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    if (!set_cookie_.empty()) response->set(http::field::set_cookie, set_cookie_);
    auto status = response->result();
    response->keep_alive(request.keep_alive() &&
                         (status == http::status::ok || status == http::status::see_other));
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(server_.options().limits.request_seconds));
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                        if (ec || !response->keep_alive()) return self->close();
                        self->read();
                      });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Server& server_;
  std::shared_ptr<Slot> slot_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::string set_cookie_;
};

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (acceptor_.is_open()) accept();
      return;
    }
    beast::error_code peer_ec;
    tcp::endpoint peer = socket.remote_endpoint(peer_ec);
    std::string client = peer_ec ? std::string("?") : client_of(peer);
    auto held = per_client_.find(client);
    // Past a limit a connection is closed at once: memory stays bounded, viewers keep theirs,
    // and one client's many connections leave room for everyone else's.
    if (connections_ >= options_.limits.max_connections ||
        (held != per_client_.end() && held->second >= options_.limits.max_per_client)) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      auto slot = std::make_shared<Slot>(per_client_, connections_, client);
      std::make_shared<HttpSession>(std::move(socket), *this, std::move(slot))->read();
    }
    accept();
  });
}

void Viewer::start(const http::request<http::empty_body>& request) {
  websocket::stream_base::timeout t =
      websocket::stream_base::timeout::suggested(beast::role_type::server);
  t.handshake_timeout = std::chrono::seconds(server_.options().limits.handshake_seconds);
  ws_.set_option(t);
  ws_.read_message_max(server_.options().limits.max_frame);
  // Screen bytes need not be valid UTF-8, which a WebSocket text message would have to be.
  ws_.binary(true);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return self->drop();
    // The feed is joined after the handshake, because it starts sending as soon as it knows the
    // viewer, and that needs an open WebSocket.
    self->feed_ = self->server_.feed(self->node_);
    self->feed_->join(self);
    self->read();
  });
}

void Viewer::read() {
  ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) return self->drop();
    // Keys only where allowed: a read-only page that sends any is let go.
    if (!self->server_.keys_allowed()) return self->drop();
    std::string bytes = beast::buffers_to_string(self->in_.data());
    self->in_.consume(self->in_.size());
    if (self->feed_) self->feed_->keys(bytes);
    self->read();
  });
}

void Viewer::queue(const std::shared_ptr<const std::string>& bytes, bool text) {
  if (dropped_ || finishing_) return;
  // A viewer that does not keep up is let go; the node and the other viewers go on.
  if (queued_ + bytes->size() > server_.options().limits.max_queued) return drop();
  queue_.push_back({bytes, text});
  queued_ += bytes->size();
  if (!writing_) write_next();
}

void Viewer::finish() {
  if (dropped_ || finishing_) return;
  finishing_ = true;
  if (auto feed = std::move(feed_)) feed->leave(this);
  if (!writing_) write_next();
}

void Viewer::write_next() {
  if (dropped_) return;
  if (queue_.empty()) {
    writing_ = false;
    if (finishing_) {
      writing_ = true;
      ws_.async_close(websocket::close_code::normal,
                      [self = shared_from_this()](beast::error_code) { self->drop(); });
    }
    return;
  }
  writing_ = true;
  Message message = queue_.front();
  ws_.text(message.text);
  ws_.async_write(net::buffer(*message.bytes),
                  [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
                    if (ec) return self->drop();
                    self->queued_ -= message.bytes->size();
                    self->queue_.pop_front();
                    self->write_next();
                  });
}

// May be reached from the read, the write and the feed for the same viewer; the flag makes the
// later calls do nothing. Closing the socket makes the pending operations finish and release the
// viewer.
void Viewer::drop() {
  if (dropped_) return;
  dropped_ = true;
  queue_.clear();
  queued_ = 0;
  beast::get_lowest_layer(ws_).close();
  // The feed is moved into a local so that it lives until leave returns, even when leave ends it
  // and the server's map lets it go.
  if (auto feed = std::move(feed_)) feed->leave(this);
}

void NodeFeed::join(const std::shared_ptr<Viewer>& viewer) {
  viewers_.push_back(viewer);
  if (!connected_ && !retry_pending_) return connect();
  if (!greeted_) {
    if (!waiting_note_.empty()) viewer->note(waiting_note_);
    return;
  }
  ask_repaint();
}

// The node's socket, checked before a byte passes: no link followed, the listener the node's
// user or root.
void NodeFeed::connect() {
  retry_pending_ = false;
  beast::error_code ignored;
  socket_.close(ignored);
  socket_ = local::socket(io_);
  connected_ = greeted_ = false;
  hello_.clear();
  keys_out_.clear();
  connected_at_ = std::chrono::steady_clock::now();
  NodeSocket node = connect_node_socket(path_, server_.options().users);
  if (node.failure == NodeSocket::Failure::busy) return connect_soon();
  if (node.fd < 0) return end("Node " + std::to_string(node_) + ": " + node.error + ".");
  socket_.assign(local(), node.fd, ignored);
  if (ignored) return end("Node " + std::to_string(node_) + ": " + ignored.message() + ".");
  connected_ = true;
  read(++generation_);
}

// Asked again a second after the last time at the soonest: a node that turns the page away,
// or lets it go again and again, is not knocked at faster than that.
void NodeFeed::connect_soon() {
  ++generation_;
  connected_ = greeted_ = false;
  beast::error_code ignored;
  socket_.close(ignored);
  retry_pending_ = true;
  retry_.expires_at(connected_at_ + at_most_every);
  retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->ended_) return;
    self->connect();
  });
}

void NodeFeed::read(unsigned generation) {
  socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this(), generation](
                                                    beast::error_code ec, std::size_t n) {
    if (generation != self->generation_ || self->ended_) return;
    if (ec) return self->lost();
    std::string bytes(self->buffer_.data(), n);
    if (!self->greeted_) {
      self->hello_ += bytes;
      std::size_t end = self->hello_.find('\n');
      if (end == std::string::npos) {
        if (self->hello_.size() > max_hello)
          return self->end("Node " + std::to_string(self->node_) + ": no answer a node gives.");
        return self->read(generation);
      }
      std::string line = self->hello_.substr(0, end + 1);
      if (line != console_hello) {
        std::string id = std::to_string(self->node_);
        if (line == std::string(console_refusal) + "another console is attached\n") {
          // The sysop's own console has the node: the page waits for it, keeping its viewers.
          self->tell("The sysop's console has node " + id +
                     "; its screen comes back here when that console leaves.");
          return self->connect_soon();
        }
        return self->end("Node " + id + " refused the page.");
      }
      self->greeted_ = true;
      // The page's word that the screen was away is taken back.
      if (!self->waiting_note_.empty()) self->tell("");
      self->repainted_at_ = std::chrono::steady_clock::now();
      // First of all: this connection only watches, and gives way to the sysop's console.
      self->keys_out_.insert(0, std::string{'\0', static_cast<char>(console_request_yield)});
      self->write_keys();
      bytes = self->hello_.substr(end + 1);
      self->hello_.clear();
    }
    if (!bytes.empty()) self->broadcast(std::move(bytes));
    self->read(generation);
  });
}

// The node closed the connection: let go for the sysop's console, or ended; asked again to see.
void NodeFeed::lost() {
  connect_soon();
}

void NodeFeed::tell(const std::string& text) {
  waiting_note_ = text;
  std::erase_if(viewers_, [](const std::weak_ptr<Viewer>& v) { return v.expired(); });
  for (const auto& v : viewers_) {
    if (auto viewer = v.lock()) viewer->note(text);
  }
}

void NodeFeed::broadcast(std::string bytes) {
  // The viewers' queues share this one string, so a busy screen is not copied for each of them.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::erase_if(viewers_, [](const std::weak_ptr<Viewer>& v) { return v.expired(); });
  for (const auto& v : viewers_) {
    if (auto viewer = v.lock()) viewer->send(shared);
  }
}

// The node sends the whole screen again, to every viewer: once a second at most.
void NodeFeed::ask_repaint() {
  if (repaint_due_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - repainted_at_ >= at_most_every) {
    repainted_at_ = now;
    keys_out_ += std::string{'\0', static_cast<char>(console_request_repaint)};
    return write_keys();
  }
  repaint_due_ = true;
  repaint_.expires_at(repainted_at_ + at_most_every);
  repaint_.async_wait([self = shared_from_this()](beast::error_code ec) {
    self->repaint_due_ = false;
    if (ec || self->ended_ || !self->greeted_) return;
    self->ask_repaint();
  });
}

void NodeFeed::leave(const Viewer* gone) {
  std::erase_if(viewers_, [gone](const std::weak_ptr<Viewer>& v) {
    auto viewer = v.lock();
    return !viewer || viewer.get() == gone;
  });
  if (viewers_.empty()) end("");
}

// The feed is over: the node has gone, turned the page away, or nobody watches it any more.
void NodeFeed::end(const std::string& why) {
  if (ended_) return;
  ended_ = true;
  ++generation_;
  beast::error_code ignored;
  socket_.close(ignored);
  idle_.cancel();
  retry_.cancel();
  repaint_.cancel();
  auto viewers = std::move(viewers_);
  server_.forget(node_, this);
  for (const auto& v : viewers) {
    if (auto viewer = v.lock()) {
      if (!why.empty()) viewer->note(why);
      viewer->finish();
    }
  }
}

// Keys are decoded here as velmarro-console does, so the node gets BIOS keys, never a byte
// sequence it would have to make sense of; a lone ESC becomes a key when no more comes.
void NodeFeed::keys(std::string_view bytes) {
  Millis at = clock_.now();
  for (char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c), at);
  // Keys typed while the node's console is the sysop's are not kept for later.
  while (decoder_.has_key()) {
    auto key = static_cast<char>(decoder_.next());
    if (greeted_) keys_out_ += key;
  }
  if (keys_out_.size() > max_pending_keys) keys_out_.clear();
  write_keys();
  if (decoder_.deadline()) {
    idle_.expires_after(KeyDecoder::escape_timeout + 5ms);
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->decoder_.idle(self->clock_.now());
      self->keys("");
    });
  }
}

void NodeFeed::write_keys() {
  if (writing_keys_ || keys_out_.empty() || !greeted_) return;
  writing_keys_ = true;
  auto bytes = std::make_shared<std::string>(std::move(keys_out_));
  keys_out_.clear();
  unsigned generation = generation_;
  net::async_write(
      socket_, net::buffer(*bytes),
      [self = shared_from_this(), bytes, generation](beast::error_code ec, std::size_t) {
        self->writing_keys_ = false;
        // A write on a connection since closed leaves the next one's to go.
        if (ec && generation == self->generation_) return;
        self->write_keys();
      });
}

}  // namespace

// 32 random bytes become 64 hex digits, which can stand in a URL without escapes. If the random
// source cannot be opened or gives too little the result is empty, and the caller must check for
// that.
std::string make_token() {
  unsigned char bytes[32];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  ssize_t n = ::read(fd, bytes, sizeof bytes);
  ::close(fd);
  if (n != static_cast<ssize_t>(sizeof bytes)) return {};
  std::string hex;
  for (unsigned char b : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// Every byte is compared even after a difference, so the time taken does not show how much of a
// guess was right. Differences collect in diff: 'a' against 'c' leaves the bit 0x02, and no later
// byte can clear it. Unequal lengths are told at once.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The server lives on this call's stack, so everything it started has to end before the call
// returns.
int serve(const Options& options, void (*ready)(unsigned short port)) {
  Server server(options);
  return server.run(ready);
}

}  // namespace vel::web
