/*
 * Serves a web page that shows the screens of running nodes and, when a token is set, passes keys
 * typed there back to them. An HTTP session answers requests for the page's files and the node
 * list, or hands its connection over to a WebSocket viewer. Viewers of one node share a single
 * connection to that node's console socket: screen bytes fan out to them all, and their keys go
 * back through one decoder. Network work runs in handlers on the thread that calls run, so
 * sessions, viewers and feeds need no locks. A second thread asks the nodes for their state and
 * shares just the finished JSON text, under a mutex.
 */
#include "web/server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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
#include "platform/key_decoder.hpp"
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
// When more keys than this wait for a node, NodeFeed::keys throws away the whole backlog, not just
// the excess.
constexpr std::size_t max_pending_keys = 4096;

std::string json_text(std::string_view text) {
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
    case overview::NodeView::State::stale:
      break;
  }
  return "stale";
}

// A node that answered gives {"id":"12","socket":"node12.sock","state":"answered"} with its own
// fields after these. Sockets whose names node_id does not accept are left out, and the comma
// depends on first, not on the position, so a skipped one leaves no gap.
std::string nodes_json(const std::vector<overview::NodeView>& nodes, bool keys) {
  std::string out = std::string("{\"keys\":") + (keys ? "true" : "false") + ",\"nodes\":[";
  bool first = true;
  for (const auto& n : nodes) {
    // Without a slash rfind gives npos, and npos + 1 wraps round to 0, which keeps the whole name.
    std::string name = n.socket.substr(n.socket.rfind('/') + 1);
    auto id = node_id(name);
    if (!id) continue;
    out += first ? "" : ",";
    first = false;
    out += "{\"id\":\"" + std::to_string(*id) + "\",\"socket\":" + json_text(name) +
           ",\"state\":\"" + state_name(n.state) + "\"";
    for (const auto& [field, value] : n.fields)
      out += "," + json_text(field) + ":" + json_text(value);
    out += "}";
  }
  return out + "]}";
}

struct Request {
  std::string path;
  std::string token;
};

// Divides /nodes?token=ab&x=1 into the path /nodes and the token ab. Other parameters are ignored,
// the last of several tokens counts, and percent escapes are not decoded, so a token must be made
// of characters that need none.
Request split_target(std::string_view target) {
  Request r;
  std::size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return r;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.starts_with("token=")) r.token = std::string(pair.substr(6));
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
  }
  return r;
}

const char* content_type(std::string_view name) {
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

class Server;
class NodeFeed;

// One of the limited connection slots, given back when the last holder goes.
struct Slot {
  // The slot refers to the server's counter, so it must not outlive the server. Copying is
  // forbidden because a copy would be taken off the count without having been added to it.
  explicit Slot(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
  ~Slot() { --count_; }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

// One WebSocket connection to a browser. Its pending handlers hold it through shared_from_this,
// while the feed knows it only weakly; the viewer in turn holds the feed, so the two do not keep
// each other alive.
class Viewer : public std::enable_shared_from_this<Viewer> {
 public:
  Viewer(beast::tcp_stream stream, Server& server, int node, std::shared_ptr<Slot> slot)
      : ws_(std::move(stream)), server_(server), node_(node), slot_(std::move(slot)) {}
  void start(const http::request<http::empty_body>& request);
  void send(const std::shared_ptr<const std::string>& bytes);
  void drop();

 private:
  void read();
  void write_next();

  websocket::stream<beast::tcp_stream> ws_;
  Server& server_;
  int node_;
  std::shared_ptr<Slot> slot_;
  std::shared_ptr<NodeFeed> feed_;
  beast::flat_buffer in_;
  // Screen bytes still to be sent. The front entry stays here while it is being written and counts
  // in queued_ until then.
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_ = 0;
  bool writing_ = false;
  bool dropped_ = false;
};

// The one console connection to a node that every viewer of it shares.
class NodeFeed : public std::enable_shared_from_this<NodeFeed> {
 public:
  NodeFeed(net::io_context& io, std::string path, Server& server, int node)
      : io_(io),
        socket_(io),
        path_(std::move(path)),
        server_(server),
        node_(node),
        idle_(io),
        retry_(io) {}
  // A new viewer gets the whole screen: the node sends it to a console that has just come.
  void join(const std::shared_ptr<Viewer>& viewer) {
    // The viewer must be in the list before the new connection brings the screen. Reconnecting
    // sends a fresh screen to the viewers already there as well.
    viewers_.push_back(viewer);
    reconnect();
  }
  void keys(std::string_view bytes);
  // A viewer has gone; with the last one the node's console is let go for the sysop.
  void leave(const Viewer* gone);
  void end();

 private:
  void reconnect();
  void refused();
  void read(unsigned generation);
  void broadcast(std::string bytes);
  void write_keys();

  net::io_context& io_;
  local::socket socket_;
  std::string path_;
  Server& server_;
  int node_;
  // Goes up whenever the connection is replaced or ended. A handler keeps the number it was
  // started with and does nothing if it no longer matches, so late results of an old socket cannot
  // touch the new one.
  unsigned generation_ = 0;
  bool greeted_ = false;
  std::string hello_;
  std::array<char, 4096> buffer_{};
  std::vector<std::weak_ptr<Viewer>> viewers_;
  // Shared by the viewers of the node: their bytes go into one stream of keys in the order they
  // arrive.
  KeyDecoder decoder_;
  SystemClock clock_;
  net::steady_timer idle_;
  net::steady_timer retry_;
  std::string keys_out_;
  bool writing_keys_ = false;
  int refusals_ = 0;
};

class Server {
 public:
  explicit Server(const Options& options)
      : options_(options), acceptor_(io_), signals_(io_, SIGTERM, SIGINT) {}

  // Blocks until SIGTERM or SIGINT. Returns 1 when the address cannot be used and 0 after a stop;
  // each step of opening the port runs only if the one before it succeeded.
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
    signals_.async_wait([this](beast::error_code, int) { stop(); });
    // The thread is joined when run returns, so it cannot outlast the members it uses.
    std::jthread status([this](const std::stop_token& stop) { ask_nodes(stop); });
    accept();
    // The port is asked of the socket, not taken from the options: with port 0 the system chooses
    // one. By now the socket is listening, so the caller may connect at once.
    if (ready) ready(acceptor_.local_endpoint().port());
    io_.run();
    status.request_stop();
    return 0;
  }

  const Options& options() const { return options_; }
  bool keys_allowed() const { return options_.token.has_value(); }
  // Without a token everyone may look, but keys_allowed is then false and nobody may type.
  bool authorized(const std::string& token) const {
    return !options_.token || same_secret(token, *options_.token);
  }
  std::string nodes() {
    std::lock_guard lock(nodes_mutex_);
    return nodes_json_;
  }
  // The map holds the feed until NodeFeed::end calls forget, so a viewer who comes later finds the
  // same one. The socket path is built from the number and never from text in the request.
  std::shared_ptr<NodeFeed> feed(int node) {
    auto& f = feeds_[node];
    if (!f) {
      f = std::make_shared<NodeFeed>(io_, options_.dir + "/node" + std::to_string(node) + ".sock",
                                     *this, node);
    }
    return f;
  }
  // The pointer is compared because a new feed may already stand under the same number; an old one
  // that ends late must not remove it.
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
  void ask_nodes(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      // The nodes are asked before the lock is taken, so a request for the list does not wait
      // while a node is slow to answer.
      auto views = overview::ask_nodes(overview::node_sockets(options_.dir), 300ms);
      {
        std::lock_guard lock(nodes_mutex_);
        nodes_json_ = nodes_json(views, keys_allowed());
      }
      // A pause of one second in ten steps, so that a stop is noticed within about a tenth of a
      // second.
      for (int i = 0; i < 10 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    }
  }

  Options options_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  net::signal_set signals_;
  std::atomic<std::size_t> connections_{0};
  std::map<int, std::shared_ptr<NodeFeed>> feeds_;
  std::mutex nodes_mutex_;
  // What /nodes answers until the first round of questions is done.
  std::string nodes_json_ = "{\"keys\":false,\"nodes\":[]}";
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
  // The token is checked before the path is looked at, so the page's files, the node list and the
  // WebSocket all need it, and a wrong token does not tell which paths exist.
  void on_read(beast::error_code ec) {
    if (ec) return close();
    http::request<http::empty_body> request = parser_->release();
    auto raw_target = request.target();
    Request target = split_target(std::string_view(raw_target.data(), raw_target.size()));
    if (request.method() != http::verb::get)
      return respond(request, http::status::method_not_allowed, "GET only\n");
    if (!server_.authorized(target.token))
      return respond(request, http::status::forbidden, "a token is needed\n");
    if (websocket::is_upgrade(request)) return upgrade(request, target);
    if (target.path == "/nodes") {
      return respond(request, http::status::ok, server_.nodes(), "application/json");
    }
    // Removes the leading slash: /nodes.js would look for nodes.js, and / alone leaves nothing and
    // becomes index.html. Only names in the built-in list are found; no file is opened.
    std::string_view name = std::string_view(target.path).substr(target.path.empty() ? 0 : 1);
    if (name.empty()) name = "index.html";
    for (const Asset& a : assets()) {
      if (a.name == name)
        return respond(request, http::status::ok, std::string(a.bytes), content_type(name));
    }
    respond(request, http::status::not_found, "not found\n");
  }

  void upgrade(const http::request<http::empty_body>& request, const Request& target) {
    std::optional<int> node;
    // /ws/12 is turned into node12.sock so that node_id applies the same rules as for the node
    // list; anything but one to three digits gives no node.
    if (target.path.starts_with("/ws/")) node = node_id("node" + target.path.substr(4) + ".sock");
    // A page of another site may not open the node's screen in the sysop's browser.
    std::string origin(request[http::field::origin].data(), request[http::field::origin].size());
    std::string host(request[http::field::host].data(), request[http::field::host].size());
    // Browsers send Origin when a page opens a WebSocket, and it must name the same host and port
    // as Host, with either scheme since a proxy may add the TLS. A client that sends no Origin
    // passes this test.
    if (!origin.empty() && origin != "http://" + host && origin != "https://" + host) {
      return respond(request, http::status::forbidden, "another site's page\n");
    }
    if (!node) return respond(request, http::status::not_found, "no such node\n");
    // The WebSocket stream keeps its own timeouts; the deadline set for reading the request would
    // otherwise still run and cut the viewer off.
    stream_.expires_never();
    // The slot goes along, so the connection still counts against the limit after this session is
    // gone.
    std::make_shared<Viewer>(std::move(stream_), server_, *node, slot_)->start(request);
  }

  void respond(const http::request<http::empty_body>& request, http::status status,
               std::string body, const char* type = "text/plain; charset=utf-8") {
    auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
    response->set(http::field::content_type, type);
    response->set(http::field::cache_control, "no-store");
    response->set("X-Content-Type-Options", "nosniff");
    response->set(
        "Content-Security-Policy",
        "default-src 'self'; connect-src 'self' ws: wss:; style-src 'self' 'unsafe-inline'");
    // Any answer but 200 closes the connection, even when the client asked to keep it.
    response->keep_alive(request.keep_alive() && status == http::status::ok);
    response->body() = std::move(body);
    response->prepare_payload();
    stream_.expires_after(std::chrono::seconds(server_.options().limits.request_seconds));
    // The handler holds the response, because async_write only refers to it and returns before it
    // has been sent.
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
};

void Server::accept() {
  acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // A failed accept, such as one client giving up early, must not end the loop. After stop has
      // closed the acceptor nothing new is started.
      if (acceptor_.is_open()) accept();
      return;
    }
    // Past the limit a connection is closed at once: memory stays bounded, viewers keep theirs.
    if (connections_ >= options_.limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      auto slot = std::make_shared<Slot>(connections_);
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

void Viewer::send(const std::shared_ptr<const std::string>& bytes) {
  if (dropped_) return;
  // A viewer that does not keep up is let go; the node and the other viewers go on.
  if (queued_ + bytes->size() > server_.options().limits.max_queued) return drop();
  queue_.push_back(bytes);
  queued_ += bytes->size();
  if (!writing_) write_next();
}

// One write at a time, as a WebSocket stream allows no second async_write while one is pending.
// Each finished write starts the next, and writing_ goes back to false when the queue is empty, so
// that send knows to start again.
void Viewer::write_next() {
  if (queue_.empty() || dropped_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The handler keeps its own hold on the bytes, so they last through the write even if drop
  // empties the queue meanwhile.
  auto bytes = queue_.front();
  ws_.async_write(net::buffer(*bytes),
                  [self = shared_from_this(), bytes](beast::error_code ec, std::size_t) {
                    if (ec) return self->drop();
                    self->queued_ -= bytes->size();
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

// Starts from nothing: half a greeting from the old connection must not be joined to the new one,
// and the raised generation silences the old socket's handlers.
void NodeFeed::reconnect() {
  beast::error_code ignored;
  socket_.close(ignored);
  socket_ = local::socket(io_);
  greeted_ = false;
  hello_.clear();
  unsigned generation = ++generation_;
  socket_.async_connect(local::endpoint(path_),
                        [self = shared_from_this(), generation](beast::error_code ec) {
                          if (generation != self->generation_) return;
                          if (ec) return self->end();
                          self->read(generation);
                        });
}

void NodeFeed::read(unsigned generation) {
  socket_.async_read_some(net::buffer(buffer_), [self = shared_from_this(), generation](
                                                    beast::error_code ec, std::size_t n) {
    if (generation != self->generation_) return;
    if (ec) return self->end();
    std::string bytes(self->buffer_.data(), n);
    // The greeting may come in pieces, so it is gathered up to its line feed. What follows the
    // line feed in the same read is already screen data and is passed on.
    if (!self->greeted_) {
      self->hello_ += bytes;
      std::size_t end = self->hello_.find('\n');
      if (end == std::string::npos) {
        // A peer that sends more than this without a line feed is given up, which keeps hello_
        // small.
        if (self->hello_.size() > max_hello) return self->end();
        return self->read(generation);
      }
      // The comparison includes the line feed. Any other first line is taken as a refusal and
      // leads to another try, not to an end.
      if (self->hello_.substr(0, end + 1) != console_hello) return self->refused();
      self->greeted_ = true;
      self->refusals_ = 0;
      bytes = self->hello_.substr(end + 1);
      self->hello_.clear();
    }
    if (!bytes.empty()) self->broadcast(std::move(bytes));
    self->read(generation);
  });
}

// Just after a reconnect the node may not yet have seen the old connection go, and turns the new
// one away as a second console: asked again a little later. A sysop attached at velmarro-console
// keeps the node's console, and the page sees nothing.
void NodeFeed::refused() {
  // Ten retries 100 ms apart make about a second; the eleventh refusal in a row ends the feed. A
  // good greeting sets the count back to 0.
  if (++refusals_ > 10) return end();
  // If a viewer joins during the wait, its reconnect raises the number again and this retry then
  // does nothing, so there are not two connections.
  unsigned generation = ++generation_;
  beast::error_code ignored;
  socket_.close(ignored);
  retry_.expires_after(100ms);
  retry_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
    if (ec || generation != self->generation_) return;
    self->reconnect();
  });
}

void NodeFeed::broadcast(std::string bytes) {
  // The viewers' queues share this one string, so a busy screen is not copied for each of them.
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  std::erase_if(viewers_, [](const std::weak_ptr<Viewer>& v) { return v.expired(); });
  for (const auto& v : viewers_) {
    if (auto viewer = v.lock()) viewer->send(shared);
  }
}

void NodeFeed::leave(const Viewer* gone) {
  std::erase_if(viewers_, [gone](const std::weak_ptr<Viewer>& v) {
    auto viewer = v.lock();
    return !viewer || viewer.get() == gone;
  });
  if (viewers_.empty()) end();
}

// Closes the console connection and lets go of the viewers. It can be entered again from within
// itself, through Viewer::drop and leave.
void NodeFeed::end() {
  ++generation_;
  beast::error_code ignored;
  socket_.close(ignored);
  idle_.cancel();
  retry_.cancel();
  // The list is emptied before any viewer is dropped: drop calls leave, which would otherwise
  // change the list during the loop. The nested call to end finds no viewers and stops there.
  auto viewers = std::move(viewers_);
  server_.forget(node_, this);
  for (const auto& v : viewers) {
    if (auto viewer = v.lock()) viewer->drop();
  }
}

// Keys are decoded here as velmarro-console does, so the node gets BIOS keys, never a byte
// sequence it would have to make sense of; a lone ESC becomes a key when no more comes.
void NodeFeed::keys(std::string_view bytes) {
  Millis at = clock_.now();
  for (char c : bytes) decoder_.feed(static_cast<std::uint8_t>(c), at);
  while (decoder_.has_key()) keys_out_ += static_cast<char>(decoder_.next());
  // Old keys are worth little to a node that is not taking them, and the limit keeps a stuck node
  // from filling memory.
  if (keys_out_.size() > max_pending_keys) keys_out_.clear();
  write_keys();
  if (decoder_.deadline()) {
    // The timer fires a little after the decoder's own limit, so that idle finds the time surely
    // past. Setting it again cancels the earlier wait, whose handler then returns with an error.
    idle_.expires_after(KeyDecoder::escape_timeout + 5ms);
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->decoder_.idle(self->clock_.now());
      // A call without bytes collects the key that idle has just completed and sends it.
      self->keys("");
    });
  }
}

void NodeFeed::write_keys() {
  // While a write is under way, or before the node has greeted, keys gather in keys_out_. Two
  // writes at once could mix their bytes; the finished write calls this again for what came in the
  // meantime.
  if (writing_keys_ || keys_out_.empty() || !greeted_) return;
  writing_keys_ = true;
  auto bytes = std::make_shared<std::string>(std::move(keys_out_));
  keys_out_.clear();
  net::async_write(socket_, net::buffer(*bytes),
                   [self = shared_from_this(), bytes](beast::error_code ec, std::size_t) {
                     self->writing_keys_ = false;
                     if (ec) return;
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
