// The vendored xterm.js as SOURCE lists it, and velmarro-web against a running node: the page in
// headless Chromium shows the node's screen in xterm.js cell for cell as velmarro-console shows it
// in tmux; keys reach the node only with
// --keys and the token; bad requests, oversize frames, slow and fuzzed clients are dropped while
// a viewer and the node's caller go on as before.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef VELMARRO_WEB_BINARY
// After the standard headers: Asio 1.74 uses std::exchange without including <utility>.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#endif

#ifdef VELMARRO_WEB_BINARY
#include "platform/cp437.hpp"
#include "record/cast_format.hpp"
#include "support/chromium.hpp"
#endif
#include "support/door_harness.hpp"
#include "support/node_files.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace vel {
namespace {

// The files of third_party/xterm are the ones SOURCE names, byte for byte.
TEST(VendoredXtermTest, EveryFileHasTheDigestSourceGives) {
  const std::filesystem::path dir =
      std::filesystem::path(VELMARRO_SOURCE_DIR) / "third_party/xterm";
  std::string source = test::read_file(dir / "SOURCE");
  int checked = 0;
  for (const char* name : {"xterm.js", "xterm.css", "LICENSE"}) {
    std::string listed;
    if (std::size_t at = source.find(std::string("  ") + name + " "); at != std::string::npos) {
      std::size_t line = source.rfind('\n', at) + 1;
      listed = source.substr(line, at - line);
    }
    std::string command = "sha256sum " + test::sh_word((dir / name).string());
    std::string digest;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[128] = {};
      if (std::fgets(buffer, sizeof buffer, pipe)) digest = std::string(buffer).substr(0, 64);
      ::pclose(pipe);
    }
    EXPECT_EQ(listed.size(), 64u) << name;
    EXPECT_EQ(digest, listed) << name;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

}  // namespace
}  // namespace vel

#ifdef VELMARRO_WEB_BINARY
namespace vel {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;
using test::sh_word;

struct Cell {
  std::string ch;
  int fg = -1, bg = -1, bold = 0;
  bool operator==(const Cell&) const = default;
};
using Screen = std::vector<std::vector<Cell>>;

std::string show(const Cell& c) {
  return "'" + c.ch + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) +
         (c.bold ? " bold" : "");
}

// The cells the page wrote into its dump: [[{"ch":"x","fg":7,"bg":0,"bold":1},...],...].
Screen parse_dump(const std::string& json) {
  Screen screen;
  std::size_t at = 0;
  auto number_after = [&](const std::string& key) {
    at = json.find("\"" + key + "\":", at) + key.size() + 3;
    return std::atoi(json.c_str() + at);
  };
  std::size_t rows_start = json.find("\"cells\":[");
  if (rows_start == std::string::npos) return screen;
  at = rows_start + 9;
  while (at < json.size() && json[at] == '[') {
    std::vector<Cell> row;
    ++at;
    while (json[at] == '{') {
      Cell c;
      at = json.find("\"ch\":\"", at) + 6;
      while (json[at] != '"') {
        if (json[at] == '\\') ++at;
        c.ch += json[at++];
      }
      c.fg = number_after("fg");
      c.bg = number_after("bg");
      c.bold = number_after("bold");
      at = json.find('}', at) + 1;
      row.push_back(c);
      if (json[at] == ',') ++at;
    }
    ++at;  // ]
    screen.push_back(row);
    if (json[at] == ',') ++at;
  }
  return screen;
}

// tmux's capture-pane -e: text with SGR sequences, one line a row.
Screen parse_capture(const std::string& text) {
  Screen screen;
  Cell pen;
  std::vector<Cell> row;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      screen.push_back(row);
      row.clear();
      continue;
    }
    if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = text.find_first_of("ABCDEFGHJKSTfhlmnsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<int> params;
        std::string p = text.substr(i + 2, end - i - 2);
        if (p.empty()) p = "0";
        std::size_t s = 0;
        while (s <= p.size()) {
          std::size_t e = p.find(';', s);
          if (e == std::string::npos) e = p.size();
          params.push_back(std::atoi(p.substr(s, e - s).c_str()));
          s = e + 1;
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
          int v = params[k];
          if (v == 0) pen = Cell{};
          if (v == 1) pen.bold = 1;
          if (v == 22) pen.bold = 0;
          if (v >= 30 && v <= 37) pen.fg = v - 30;
          if (v == 39) pen.fg = -1;
          if (v >= 40 && v <= 47) pen.bg = v - 40;
          if (v == 49) pen.bg = -1;
          if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
          if (v >= 100 && v <= 107) pen.bg = v - 100 + 8;
          if ((v == 38 || v == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (v == 38 ? pen.fg : pen.bg) = params[k + 2];
            k += 2;
          }
        }
      }
      i = end;
      continue;
    }
    Cell c = pen;
    c.ch = text.substr(i, 1);
    while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      c.ch += text[++i];
    }
    row.push_back(c);
  }
  if (!row.empty()) screen.push_back(row);
  return screen;
}

class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(run);
    test::write_node_files(module, game);
    node.emplace(VELMARRO_BINARY,
                 std::vector<std::string>{"1", game.string(), "--seed", "1", "--console",
                                          (run / "node1.sock").string()},
                 module);
    ASSERT_TRUE(node->read_until("MORE", 10s)) << node->output;
  }

  void start_web(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {run.string(), "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    web.emplace(VELMARRO_WEB_BINARY, args, dir.path());
    ASSERT_TRUE(web->read_until("\n", 10s)) << web->output;
    std::size_t colon = web->output.find("127.0.0.1:");
    ASSERT_NE(colon, std::string::npos) << web->output;
    port = static_cast<unsigned short>(std::atoi(web->output.c_str() + colon + 10));
    std::size_t token_at = web->output.find("?token=");
    if (token_at != std::string::npos) {
      token = web->output.substr(token_at + 7, 64);
    }
  }

  // The page's dump of its terminal, from headless Chromium.
  std::string chromium_dump(const std::string& query) {
    auto chromium = test::find_on_path("chromium");
    if (!chromium) return "";
    std::string sandbox = ::geteuid() == 0 ? " --no-sandbox" : "";
    fs::path out = dir.path() / "dom.html";
    std::string command =
        sh_word(*chromium) + " --headless" + sandbox +
        " --disable-gpu --user-data-dir=" + sh_word((dir.path() / "chromium").string()) +
        " --virtual-time-budget=8000 --dump-dom " +
        sh_word("http://127.0.0.1:" + std::to_string(port) + "/?" + query) + " > " +
        sh_word(out.string()) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "";
    std::string dom = test::read_file(out);
    std::size_t start = dom.find("<pre id=\"dump\">");
    if (start == std::string::npos) return "";
    start += 15;
    std::string text = dom.substr(start, dom.find("</pre>", start) - start);
    // The page's text as HTML gives it: the three characters it must escape.
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
        text.replace(at, std::strlen(from), to);
    }
    return text;
  }

  // A WebSocket client of the page's kind: the handshake's result.
  beast::error_code open_socket(websocket::stream<tcp::socket>& ws, const std::string& target,
                                const std::string& origin = "") {
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return ec;
    if (!origin.empty()) {
      ws.set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    }
    ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    return ec;
  }

  // A connection to the server from another loopback address, as another client would come.
  beast::error_code connect_from(tcp::socket& s, const std::string& from) {
    beast::error_code ec;
    s.open(tcp::v4(), ec);
    if (!ec) s.bind(tcp::endpoint(net::ip::make_address(from), 0), ec);
    if (!ec) s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    return ec;
  }

  // One whole GET on a fresh connection with the given header lines; the whole answer.
  std::string answer_to(const std::string& target, const std::string& headers) {
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return "no connection";
    std::string request = "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
    net::write(s, net::buffer(request), ec);
    std::string answer;
    char buffer[4096];
    for (;;) {
      std::size_t n = s.read_some(net::buffer(buffer), ec);
      if (ec) break;
      answer.append(buffer, n);
    }
    return answer;
  }

  // One whole GET on a fresh connection (to the server at `at`, when given); the status line of
  // the answer.
  std::string get(const std::string& target, unsigned short at = 0) {
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), at != 0 ? at : port), ec);
    if (ec) return "no connection";
    std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    net::write(s, net::buffer(request), ec);
    std::string answer;
    char buffer[4096];
    for (;;) {
      std::size_t n = s.read_some(net::buffer(buffer), ec);
      if (ec) break;
      answer.append(buffer, n);
    }
    return answer.substr(0, answer.find("\r\n"));
  }

  test::TempDir dir;
  fs::path module = dir.path() / "module";
  fs::path game = dir.path() / "game";
  fs::path run = dir.path() / "run";
  std::optional<test::ChildProcess> node;
  std::optional<test::ChildProcess> web;
  unsigned short port = 0;
  std::string token;
  net::io_context io;
};

TEST_F(WebTest, ThePageShowsTheNodesScreenCellForCellAsTheConsoleDoes) {
  if (!test::find_on_path("chromium")) GTEST_SKIP() << "chromium is not installed";
  auto tmux_binary = test::find_on_path("tmux");
  if (!tmux_binary) GTEST_SKIP() << "tmux is not installed";
  start_web();
  std::string dump = chromium_dump("node=1&dump");
  ASSERT_FALSE(dump.empty()) << "the page wrote no dump";
  EXPECT_NE(dump.find("\"keys\":false"), std::string::npos) << "read-only without --keys";
  Screen page = parse_dump(dump);
  ASSERT_EQ(page.size(), 25u);

  // The page has gone, so the node's console is free for the sysop's.
  test::Tmux tmux(*tmux_binary, dir.path() / "tmux.sock");
  std::string pane = sh_word(VELMARRO_CONSOLE_BINARY) + " " +
                     sh_word((run / "node1.sock").string()) + "; sleep 30";
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 25 -s " + test::Tmux::session + " " + sh_word(pane)),
            0);
  ASSERT_TRUE(tmux.wait_for([](const test::Rows& r) { return test::has(r[24], "Node 1"); }))
      << tmux.last_screen();
  std::this_thread::sleep_for(300ms);
  Screen console = parse_capture(tmux.output("capture-pane -p -e -N -t " + test::Tmux::session));
  ASSERT_GE(console.size(), 25u);

  int compared = 0;
  for (int y = 0; y < 25; ++y) {
    ASSERT_GE(console[y].size(), 80u) << "row " << y + 1;
    ASSERT_EQ(page[y].size(), 80u) << "row " << y + 1;
    for (int x = 0; x < 80; ++x) {
      Cell a = page[y][x], b = console[y][x];
      // The clock at the end of the status line ticks between the two looks: its colours count.
      if (y == 24 && x >= 69) a.ch = b.ch;
      EXPECT_EQ(a, b) << "row " << y + 1 << " column " << x + 1 << ": page " << show(a)
                      << ", console " << show(b);
      ++compared;
    }
  }
  EXPECT_EQ(compared, 2000);
  // What the cells must show, whichever side drew them: the status line's texts and its arrows
  // (code page 437's 10h), light cyan on magenta.
  std::string row25;
  for (const Cell& c : page[24]) row25 += c.ch;
  EXPECT_TRUE(row25.starts_with("Sir Test Tester ►VLM 2.0 ►Node 1")) << row25;
  EXPECT_EQ(page[24][0].bg, 5);
  EXPECT_EQ(page[24][20].fg, 6);
  EXPECT_EQ(page[24][20].bold, 1);
}

TEST_F(WebTest, KeysActOnlyWithKeysAllowedAndTheToken) {
  // Read-only: the screen comes, a key gets the viewer dropped and the node never sees it.
  start_web();
  {
    websocket::stream<tcp::socket> ws(io);
    ASSERT_FALSE(open_socket(ws, "/ws/1"));
    beast::flat_buffer frame;
    ws.read(frame);
    EXPECT_GT(frame.size(), 0u);
    beast::error_code ec;
    ws.write(net::buffer(std::string(" ")), ec);
    for (int i = 0; i < 50 && !ec; ++i) ws.read(frame, ec);
    EXPECT_TRUE(ec) << "a read-only viewer that types is let go";
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(node->read_until("Look at the sign first", 500ms)) << "the key reached the node";
  web.reset();

  fs::path token_file = dir.path() / "web.token";
  start_web({"--keys", "--token-file", token_file.string()});
  ASSERT_EQ(token.size(), 64u) << web->output;
  struct stat st {};
  ASSERT_EQ(::stat(token_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(test::read_file(token_file), token + "\n");

  // Without the token, or with a wrong one, nothing: no page, no socket.
  EXPECT_EQ(get("/"), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(get("/nodes?token=" + std::string(64, '0')), "HTTP/1.1 403 Forbidden");
  {
    websocket::stream<tcp::socket> ws(io);
    EXPECT_EQ(open_socket(ws, "/ws/1"), websocket::error::upgrade_declined);
  }
  {
    websocket::stream<tcp::socket> ws(io);
    EXPECT_EQ(open_socket(ws, "/ws/1?token=" + token, "http://evil.example"),
              websocket::error::upgrade_declined)
        << "another site's page";
  }
  EXPECT_EQ(get("/nodes?token=" + token), "HTTP/1.1 200 OK");
  EXPECT_EQ(get("/ws/../../etc/passwd?token=" + token), "HTTP/1.1 404 Not Found");

  websocket::stream<tcp::socket> ws(io);
  ASSERT_FALSE(open_socket(ws, "/ws/1?token=" + token));
  beast::flat_buffer frame;
  ws.read(frame);
  ws.write(net::buffer(std::string(" ")));
  EXPECT_TRUE(node->read_until("Look at the sign first", 10s)) << node->output;
}

// Key to echo on the node's own line: a letter at the donation-free sign question is answered by
// the next screen.
std::chrono::milliseconds key_to_answer(test::ChildProcess& node, const std::string& key,
                                        const std::string& answer) {
  std::size_t from = node.output.size();
  auto start = std::chrono::steady_clock::now();
  node.send(key);
  if (!node.read_until(answer, 10s, from)) return 10s;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

long resident_kib(pid_t pid) {
  std::string status = test::read_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST_F(WebTest, SlowAndFuzzedClientsAreDroppedAndTheViewerAndTheCallerGoOn) {
  start_web({"--request-timeout", "2"});
  // A viewer that keeps watching through it all: the clock ticks every second.
  websocket::stream<tcp::socket> viewer(io);
  ASSERT_FALSE(open_socket(viewer, "/ws/1"));
  beast::flat_buffer frame;
  viewer.read(frame);
  std::atomic<int> frames{0};
  std::atomic<bool> viewing{true};
  beast::flat_buffer viewed;
  std::jthread watch([&] {
    beast::error_code ec;
    while (viewing && !ec) {
      viewed.consume(viewed.size());
      viewer.read(viewed, ec);
      if (!ec) ++frames;
    }
  });
  // However the test ends, the viewer's thread is let go first.
  struct StopViewing {
    std::atomic<bool>& viewing;
    websocket::stream<tcp::socket>& viewer;
    ~StopViewing() {
      viewing = false;
      beast::error_code ignored;
      viewer.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }
  } stop_viewing{viewing, viewer};
  auto baseline = key_to_answer(*node, " ", "Look at the sign first");
  long memory_before = resident_kib(web->pid());

  // Slowloris: many connections, each sending its header a byte at a time and never ending it,
  // from one client of its own (the viewer is another).
  std::vector<std::unique_ptr<tcp::socket>> slow;
  for (int i = 0; i < 40; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    if (!connect_from(*s, "127.0.0.2")) slow.push_back(std::move(s));
  }
  // Fuzz: random bytes, requests cut or swollen, oversize headers, a frame far past the limit.
  std::mt19937 draw(27);
  const std::string request = "GET /nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 150; ++i) {
    tcp::socket s(io);
    beast::error_code ec = connect_from(s, "127.0.0.3");
    if (ec) continue;
    std::string bytes;
    switch (i % 4) {
      case 0:
        for (int k = 0; k < 512; ++k) bytes += static_cast<char>(draw() & 0xFF);
        break;
      case 1:
        bytes = request;
        for (int k = 0; k < 8; ++k) bytes[draw() % bytes.size()] = static_cast<char>(draw() & 0xFF);
        break;
      case 2:
        bytes = "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(std::size_t{64} * 1024, 'a') +
                "\r\n\r\n";
        break;
      default:
        bytes = "POST /nodes HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                std::string(1000, 'b');
    }
    net::write(s, net::buffer(bytes), ec);
  }
  {
    websocket::stream<tcp::socket> big(io);
    ASSERT_FALSE(open_socket(big, "/ws/1"));
    beast::error_code ec;
    // The server may close while the frame is still going out: a broken pipe is its answer too.
    big.write(net::buffer(std::string(std::size_t{256} * 1024, 'k')), ec);
    for (int i = 0; i < 100 && !ec; ++i) big.read(frame, ec);
    EXPECT_TRUE(ec) << "an oversize frame is not taken";
  }
  for (auto& s : slow) {
    beast::error_code ec;
    net::write(*s, net::buffer(std::string("GET / HTTP/1.1\r\nX: ")), ec);
  }
  int before = frames;
  auto during = key_to_answer(*node, "N", "Your command");
  std::this_thread::sleep_for(2500ms);
  // The slow ones have been dropped by now: their time for a whole request is up.
  int dropped = 0;
  for (auto& s : slow) {
    char b;
    beast::error_code ec;
    s->non_blocking(true);
    s->read_some(net::buffer(&b, 1), ec);
    if (ec && ec != net::error::would_block) ++dropped;
  }
  EXPECT_EQ(dropped, static_cast<int>(slow.size()));
  EXPECT_GT(frames, before) << "the viewer still gets the screen";
  EXPECT_EQ(get("/nodes"), "HTTP/1.1 200 OK") << "and a new client is served";
  EXPECT_LT(resident_kib(web->pid()) - memory_before, 32 * 1024) << "memory stays bounded";
  // The caller on the node's line answered as fast as before, within scheduling noise.
  EXPECT_LT(during.count(), baseline.count() + 200) << baseline.count() << " ms before";
}

// What the page's table and its terminal's last row show, as its script reads them.
constexpr const char* table_text = "document.querySelector('#nodes tbody').textContent";
constexpr const char* last_row = "velmarroCells()[24].map((c) => c.ch).join('')";
constexpr const char* status_line_start = "Sir Test Tester \u25baVLM 2.0 \u25baNode 1";

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(WebTest, WithKeysAndTheTokenThePageShowsTheNodesAndAScreenAndTypesAKey) {
  auto binary = test::find_on_path("chromium");
  if (!binary) GTEST_SKIP() << "chromium is not installed";
  start_web({"--keys", "--token-file", (dir.path() / "web.token").string()});
  ASSERT_EQ(token.size(), 64u) << web->output;
  test::Chromium browser(*binary, dir.path());
  ASSERT_TRUE(browser.ready());
  std::string tab =
      browser.open("http://127.0.0.1:" + std::to_string(port) + "/?token=" + token + "&node=1");
  ASSERT_FALSE(tab.empty());

  EXPECT_TRUE(
      holds(browser.wait_for(tab, table_text, [](const std::string& t) { return holds(t, "Zed"); }),
            "Zed"))
      << "the overview: " << browser.eval(tab, table_text).value_or("?") << " / "
      << browser.eval(tab, "document.getElementById('note').textContent").value_or("?");
  std::string row = browser.wait_for(
      tab, last_row, [](const std::string& r) { return r.starts_with(status_line_start); });
  EXPECT_TRUE(row.starts_with(status_line_start)) << row;

  // The token has left the address, is out of the scripts' reach, and no later request of the
  // page's carried it in its address.
  EXPECT_EQ(browser.eval(tab, "location.search"), "?node=1");
  EXPECT_EQ(browser.eval(tab, "document.cookie"), "");
  std::string loaded =
      browser.eval(tab, "JSON.stringify(performance.getEntries().map((e) => e.name))").value_or("");
  EXPECT_TRUE(holds(loaded, "xterm.js") && holds(loaded, "app.js") && holds(loaded, "nodes"))
      << loaded;
  EXPECT_FALSE(holds(loaded, token)) << loaded;

  // A key typed into the page's terminal reaches the node as its local key.
  browser.eval(tab, "(velmarroTerminal.focus(), 'focused')");
  browser.type(tab, " ");
  EXPECT_TRUE(node->read_until("Look at the sign first", 10s)) << node->output;
}

// A stand-in for a site of another's: it serves its own page at /attack.html and hands every
// other request to velmarro-web unchanged, as a name rebound to this machine would; the status
// lines velmarro-web answered with are kept.
class ForeignSite {
 public:
  ForeignSite(unsigned short target, std::string page)
      : shared_(std::make_shared<Shared>(target, std::move(page))) {
    shared_->acceptor.open(tcp::v4());
    shared_->acceptor.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    shared_->acceptor.listen();
    port_ = shared_->acceptor.local_endpoint().port();
    thread_ = std::jthread([shared = shared_] { serve(shared); });
  }
  ~ForeignSite() {
    // Wakes the accept, which then ends; the connections' threads end with their sockets.
    ::shutdown(shared_->acceptor.native_handle(), SHUT_RDWR);
  }
  unsigned short port() const { return port_; }
  std::vector<std::string> answers() {
    std::lock_guard lock(shared_->mutex);
    return shared_->answers;
  }

 private:
  struct Shared {
    Shared(unsigned short t, std::string p) : target(t), page(std::move(p)) {}
    unsigned short target;
    std::string page;
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::mutex mutex;
    std::vector<std::string> answers;
  };

  static void serve(const std::shared_ptr<Shared>& shared) {
    for (;;) {
      auto client = std::make_shared<tcp::socket>(shared->io);
      beast::error_code ec;
      shared->acceptor.accept(*client, ec);
      if (ec) return;
      std::thread([shared, client] { handle(shared, client); }).detach();
    }
  }
  static void handle(const std::shared_ptr<Shared>& shared,
                     const std::shared_ptr<tcp::socket>& client) {
    std::string request;
    char buffer[4096];
    beast::error_code ec;
    while (request.find("\r\n\r\n") == std::string::npos && !ec) {
      std::size_t n = client->read_some(net::buffer(buffer), ec);
      request.append(buffer, n);
    }
    if (ec) return;
    if (request.starts_with("GET /attack.html")) {
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(shared->page.size()) + "\r\nConnection: close\r\n\r\n" +
                           shared->page;
      net::write(*client, net::buffer(answer), ec);
      return;
    }
    auto server = std::make_shared<tcp::socket>(shared->io);
    server->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), shared->target), ec);
    if (ec) return;
    net::write(*server, net::buffer(request), ec);
    std::thread up([client, server] {
      char b[4096];
      beast::error_code e;
      for (;;) {
        std::size_t n = client->read_some(net::buffer(b), e);
        if (e) break;
        net::write(*server, net::buffer(b, n), e);
        if (e) break;
      }
      server->shutdown(tcp::socket::shutdown_send, e);
    });
    bool first = true;
    for (;;) {
      std::size_t n = server->read_some(net::buffer(buffer), ec);
      if (ec) break;
      if (first) {
        std::string head(buffer, n);
        std::lock_guard lock(shared->mutex);
        shared->answers.push_back(head.substr(0, head.find("\r\n")));
        first = false;
      }
      net::write(*client, net::buffer(buffer, n), ec);
      if (ec) break;
    }
    client->shutdown(tcp::socket::shutdown_both, ec);
    up.join();
  }

  std::shared_ptr<Shared> shared_;
  unsigned short port_ = 0;
  std::jthread thread_;
};

// The other site's page: it asks for the overview and opens node 1's screen, at its own name
// (where that name is rebound) or at the address given, and says what it got.
std::string attack_page(const std::string& at) {
  std::string host = at.empty() ? "location.host" : "'" + at + "'";
  return R"(<!doctype html><script>
const at = )" +
         host + R"(;
window.result = new Promise((done) => {
  const got = {};
  let frames = 0, opened = false;
  const fin = () => { if ('nodes' in got && 'ws' in got) done(JSON.stringify(got)); };
  fetch('http://' + at + '/nodes', { credentials: 'include' })
    .then((r) => r.text().then((t) => { got.nodes = r.status + ' ' + t; fin(); }))
    .catch(() => { got.nodes = 'failed'; fin(); });
  const ws = new WebSocket('ws://' + at + '/ws/1');
  ws.binaryType = 'arraybuffer';
  ws.onmessage = () => { ++frames; said(); };
  ws.onopen = () => { opened = true; };
  const said = () => { if (!('ws' in got)) got.ws = (opened ? 'opened, ' : 'never opened, ') + frames + ' frames'; fin(); };
  ws.onclose = said;
  setTimeout(() => { said(); ws.close(); }, 3000);
});
</script>)";
}

struct SiteCase {
  const char* name;
  std::vector<std::string> options;
  bool rebound;  // the page's own name is rebound to velmarro-web (else it asks 127.0.0.1)
  bool gets_in;
};

std::ostream& operator<<(std::ostream& os, const SiteCase& c) {
  return os << c.name;
}

// Each case with a browser of its own, so that they run side by side.
class WebSiteTest : public WebTest, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(WebSiteTest, APageOfAnotherSiteOrBehindARenamedHostGetsNothing) {
  auto binary = test::find_on_path("chromium");
  if (!binary) GTEST_SKIP() << "chromium is not installed";
  const SiteCase& c = GetParam();
  start_web(c.options);
  test::Chromium browser(*binary, dir.path() / "browser",
                         {"--host-resolver-rules=MAP evil.example 127.0.0.1"});
  ASSERT_TRUE(browser.ready());
  if (!token.empty()) {
    // The sysop's own page first, in the same browser: its cookie is there to be sent.
    std::string own = browser.open("http://127.0.0.1:" + std::to_string(port) + "/?token=" + token);
    ASSERT_TRUE(holds(
        browser.wait_for(own, table_text, [](const std::string& t) { return holds(t, "Zed"); }),
        "Zed"));
  }
  ForeignSite site(port, attack_page(c.rebound ? "" : "127.0.0.1:" + std::to_string(port)));
  std::string tab =
      browser.open("http://evil.example:" + std::to_string(site.port()) + "/attack.html");
  ASSERT_FALSE(tab.empty());
  std::string got =
      browser.wait_for(tab, "window.result", [](const std::string& r) { return !r.empty(); });
  if (c.gets_in) {
    EXPECT_TRUE(holds(got, "\"nodes\":\"200 {")) << got;
    EXPECT_TRUE(holds(got, "opened, ") && !holds(got, "never opened")) << got;
    return;
  }
  EXPECT_FALSE(holds(got, "Zed")) << got;
  EXPECT_FALSE(holds(got, "\"nodes\":\"200")) << got;
  EXPECT_TRUE(holds(got, "never opened, 0 frames")) << got;
  // What velmarro-web itself answered the rebound name: nothing but refusals.
  for (const std::string& answer : site.answers()) {
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 421") || answer.starts_with("HTTP/1.1 403")) << answer;
  }
  if (c.rebound) {
    EXPECT_GE(site.answers().size(), 2u) << "both requests reached the server";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, WebSiteTest,
    ::testing::Values(SiteCase{"rebound_read_only", {}, true, false},
                      SiteCase{"rebound_keys", {"--keys"}, true, false},
                      SiteCase{"another_origin_read_only", {}, false, false},
                      SiteCase{"another_origin_keys", {"--keys"}, false, false},
                      // The same page under a name the sysop gave is the sysop's own: it is served.
                      SiteCase{"rebound_host_given", {"--host", "evil.example"}, true, true}),
    [](const ::testing::TestParamInfo<SiteCase>& c) { return std::string(c.param.name); });

TEST_F(WebTest, OneClientsManyConnectionsLeaveTheSysopsViewerAndConsoleWorking) {
  auto binary = test::find_on_path("chromium");
  if (!binary) GTEST_SKIP() << "chromium is not installed";
  auto tmux_binary = test::find_on_path("tmux");
  if (!tmux_binary) GTEST_SKIP() << "tmux is not installed";
  start_web();
  // One client, from an address of its own: viewers of node 1, then as many idle connections as
  // it can open (more than the server takes in all).
  std::vector<std::unique_ptr<websocket::stream<tcp::socket>>> viewers;
  for (int i = 0; i < 8; ++i) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    if (connect_from(ws->next_layer(), "127.0.0.2")) continue;
    beast::error_code ec;
    ws->handshake("127.0.0.1:" + std::to_string(port), "/ws/1", ec);
    if (!ec) viewers.push_back(std::move(ws));
  }
  EXPECT_GT(viewers.size(), 0u);
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int i = 0; i < 100; ++i) {
    auto sock = std::make_unique<tcp::socket>(io);
    if (!connect_from(*sock, "127.0.0.2")) idle.push_back(std::move(sock));
  }
  std::this_thread::sleep_for(300ms);
  int refused = 0;
  for (auto& sock : idle) {
    char b;
    beast::error_code ec;
    sock->non_blocking(true);
    sock->read_some(net::buffer(&b, 1), ec);
    if (ec && ec != net::error::would_block) ++refused;
  }
  EXPECT_GT(refused, 50) << "one client's share is bounded";

  // The sysop's browser still gets the overview and the node's screen.
  test::Chromium browser(*binary, dir.path());
  ASSERT_TRUE(browser.ready());
  std::string tab = browser.open("http://127.0.0.1:" + std::to_string(port) + "/?node=1");
  EXPECT_TRUE(
      holds(browser.wait_for(tab, table_text, [](const std::string& t) { return holds(t, "Zed"); }),
            "Zed"));
  std::string row = browser.wait_for(
      tab, last_row, [](const std::string& r) { return r.starts_with(status_line_start); });
  EXPECT_TRUE(row.starts_with(status_line_start)) << row;

  // And the sysop's own console attaches, the page's viewers watching or not.
  test::Tmux tmux(*tmux_binary, dir.path() / "tmux.sock");
  fs::path status = dir.path() / "console.status";
  std::string pane = sh_word(VELMARRO_CONSOLE_BINARY) + " " +
                     sh_word((run / "node1.sock").string()) + "; echo $? > " +
                     sh_word(status.string()) + "; sleep 30";
  ASSERT_EQ(tmux.run("new-session -d -x 80 -y 25 -s " + test::Tmux::session + " " + sh_word(pane)),
            0);
  ASSERT_TRUE(tmux.wait_for([](const test::Rows& r) { return test::has(r[24], "Node 1"); }))
      << tmux.last_screen();
  // The page is told, and keeps its viewer open for when the console goes.
  std::string note = browser.wait_for(tab, "document.getElementById('note').textContent",
                                      [](const std::string& n) { return holds(n, "console"); });
  EXPECT_TRUE(holds(note, "The sysop's console has node 1")) << note;
  EXPECT_EQ(browser.eval(tab, "String(socket.readyState)"), "1");
  tmux.keys("C-]");
  ASSERT_TRUE(tmux.wait_for([&](const test::Rows&) { return test::read_file(status) == "0\n"; }))
      << tmux.last_screen();
  note = browser.wait_for(tab, "document.getElementById('note').textContent",
                          [](const std::string& n) { return n.starts_with("Watching node 1"); });
  EXPECT_TRUE(note.starts_with("Watching node 1")) << note;
  // The screen comes back: a key typed by the caller changes it for the page.
  node->send("x");
  row = browser.wait_for(tab, "velmarroCells().map((r) => r.map((c) => c.ch).join('')).join('\\n')",
                         [](const std::string& r) { return holds(r, "sign"); });
  EXPECT_TRUE(holds(row, "sign")) << row;
}

TEST_F(WebTest, AViewerThatComesAndGoesDropsNoOtherAndRepaintsAtMostOnceASecond) {
  start_web();
  websocket::stream<tcp::socket> steady(io);
  ASSERT_FALSE(open_socket(steady, "/ws/1"));
  beast::flat_buffer frame;
  steady.read(frame);
  std::size_t screen = frame.size();
  ASSERT_GT(screen, 1000u) << "the whole screen first";
  std::atomic<std::size_t> received{0};
  std::atomic<bool> open{true};
  std::jthread reader([&] {
    beast::error_code ec;
    while (!ec) {
      beast::flat_buffer f;
      steady.read(f, ec);
      if (!ec) received += f.size();
    }
    open = false;
  });
  auto start = std::chrono::steady_clock::now();
  // Each comes, some wait for their first frame, and goes: a page reloaded again and again.
  for (int i = 0; i < 60; ++i) {
    websocket::stream<tcp::socket> ws(io);
    if (open_socket(ws, "/ws/1")) continue;
    beast::flat_buffer f;
    beast::error_code ec;
    if (i % 6 == 0) ws.read(f, ec);
    ws.next_layer().close(ec);
    std::this_thread::sleep_for(20ms);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(open) << "the steady viewer was let go";
  // A whole screen a second at most, and the clock's ticks.
  EXPECT_LE(received, static_cast<std::size_t>((seconds + 3) * static_cast<double>(screen)))
      << received << " bytes in " << seconds << " s, a screen is " << screen;
  beast::error_code ignored;
  steady.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

// A stand-in for a node's status socket, of the test's own user: it counts who asks.
class CountingStatus {
 public:
  explicit CountingStatus(const fs::path& path, std::string text = "node: 9\nplayer: Counted\n") {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    thread_ = std::jthread([this, text = std::move(text)] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        ++asked;
        if (::write(c, text.data(), text.size()) < 0) {
        }
        ::close(c);
      }
    });
  }
  ~CountingStatus() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_ = {};
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  std::atomic<int> asked{0};

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::jthread thread_;
};

// Node 9 in a run directory: a console socket nobody answers at, and a status socket that counts.
struct CountedNode {
  explicit CountedNode(const fs::path& at) : status(at / "node9.sock.status") {
    console = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (at / "node9.sock").c_str(), sizeof a.sun_path - 1);
    bound = ::bind(console, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::listen(console, 4);
  }
  ~CountedNode() { ::close(console); }
  int console = -1;
  bool bound = false;
  CountingStatus status;
};

// velmarro-web over the run directory `at`; the port it listens at, 0 when it gave none.
unsigned short serve(std::optional<test::ChildProcess>& server, const fs::path& at,
                     const fs::path& cwd) {
  server.emplace(VELMARRO_WEB_BINARY,
                 std::vector<std::string>{at.string(), "--listen", "127.0.0.1:0"}, cwd);
  if (!server->read_until("\n", 10s)) return 0;
  std::size_t colon = server->output.find("127.0.0.1:");
  if (colon == std::string::npos) return 0;
  return static_cast<unsigned short>(std::atoi(server->output.c_str() + colon + 10));
}

TEST_F(WebTest, TheNodesAreAskedOnlyWhileAPageAsksAndOnlyTheNodeItWatches) {
  // Each part with a node 9 and a server of its own, the three side by side: nobody watching, a
  // page on node 1 (beside the test's node 1), the overview.
  const fs::path alone = dir.path() / "run-alone", listed = dir.path() / "run-listed";
  fs::create_directories(alone);
  fs::create_directories(listed);
  CountedNode unwatched(alone), beside(run), overviewed(listed);
  for (const CountedNode* n : {&unwatched, &beside, &overviewed}) {
    ASSERT_TRUE(n->bound);
    ASSERT_TRUE(n->status.ok());
  }
  std::optional<test::ChildProcess> servers[3];
  unsigned short ports[3] = {serve(servers[0], alone, dir.path()),
                             serve(servers[1], run, dir.path()),
                             serve(servers[2], listed, dir.path())};
  for (int i = 0; i < 3; ++i) ASSERT_NE(ports[i], 0) << servers[i]->output;

  std::jthread nobody([&] {
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(unwatched.status.asked, 0) << "nobody watching";
  });
  std::jthread page([&] {
    // A page on node 1 asks about node 1 alone.
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(get("/nodes?node=1", ports[1]), "HTTP/1.1 200 OK");
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(beside.status.asked, 0) << "a page watching another node";
  });
  // The overview, asked for far more often than once a second, asks each node once a second.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(get("/nodes", ports[2]), "HTTP/1.1 200 OK");
    std::this_thread::sleep_for(50ms);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(overviewed.status.asked, 1);
  EXPECT_LE(overviewed.status.asked, static_cast<int>(seconds) + 1) << "in " << seconds << " s";
}

// Whatever bytes a node's status holds, the list of nodes is valid JSON that gives them back.
TEST_F(WebTest, TheNodeListIsValidJsonWhateverANodesStatusHolds) {
  int console = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (run / "node9.sock").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(console, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(console, 4);
  const std::string player = "Zo\x89 \"M\xFC\\\x1b\x7f caf\u00e9";
  CountingStatus status(run / "node9.sock.status", "node: 9\nplayer: " + player + "\n");
  ASSERT_TRUE(status.ok());
  start_web();
  std::string answer = answer_to("/nodes", "Host: 127.0.0.1\r\n");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  const std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  // JSON is UTF-8 text: a byte that is no part of it makes the whole list unreadable.
  for (std::size_t i = 0; i < body.size();) {
    ASSERT_TRUE(next_utf8(body, i)) << "not UTF-8 at byte " << i << ": " << body;
  }
  auto nodes = parse_json(body);
  ASSERT_TRUE(nodes) << body;
  const JsonValue& list = (*nodes)["nodes"];
  const JsonValue* node9 = nullptr;
  for (const JsonValue& item : list.items) {
    if (item["id"].text == "9") node9 = &item;
  }
  ASSERT_TRUE(node9) << body;
  EXPECT_EQ((*node9)["player"].text, player) << body;
  ::close(console);
}

TEST_F(WebTest, OnlyTheServersOwnNamesAndPageAreAnsweredAndTheTokenGoesOnInACookie) {
  start_web(
      {"--keys", "--token-file", (dir.path() / "web.token").string(), "--host", "Board.Example"});
  ASSERT_EQ(token.size(), 64u) << web->output;
  const std::string p = std::to_string(port);
  const std::string cookie = "velmarro-web-" + p + "=" + token;
  struct Case {
    std::string headers;
    std::string status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", "200"},
      {"Host: localhost:" + p + "\r\n", "200"},
      {"Host: LOCALHOST\r\n", "200"},
      {"Host: board.example\r\n", "200"},
      {"Host: evil.example:" + p + "\r\n", "421"},
      {"Host: 127.0.0.1.evil.example\r\n", "421"},
      {"Host: [::1]:" + p + "\r\n", "421"},
      {"", "421"},
      // The page's own origin, and others': another site's, another port's.
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", "200"},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://evil.example\r\n", "403"},
      {"Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:1\r\n", "403"},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\n",
       "403"},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-site\r\nSec-Fetch-Mode: no-cors\r\n",
       "403"},
      {"Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-origin\r\n", "200"},
      // The token: in the cookie, as a bearer, or wrong.
      {"Host: 127.0.0.1:" + p + "\r\nCookie: other=1; velmarro-web-1=" + token + "\r\n", "403"},
      {"Host: 127.0.0.1:" + p + "\r\nAuthorization: Bearer " + token + "\r\n", "200"},
      {"Host: 127.0.0.1:" + p + "\r\nAuthorization: Bearer " + std::string(64, '0') + "\r\n",
       "403"},
  };
  for (const Case& c : cases) {
    std::string headers = c.headers;
    // Every case but the token's own carries the cookie the page would.
    if (!holds(headers, "Cookie:") && !holds(headers, "Authorization:"))
      headers += "Cookie: a=b; " + cookie + "\r\n";
    std::string answer = answer_to("/nodes", headers);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + c.status)) << headers << answer;
    if (c.status != "200") {
      EXPECT_FALSE(holds(answer, "Zed")) << headers << answer;
    }
  }

  // The first address, with the token, sends the browser on without it and sets the cookie.
  std::string first = answer_to("/?token=" + token + "&node=1", "Host: 127.0.0.1:" + p + "\r\n");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 303")) << first;
  EXPECT_TRUE(holds(first, "Location: /?node=1\r\n")) << first;
  EXPECT_TRUE(holds(first, "Set-Cookie: " + cookie + "; Path=/; HttpOnly; SameSite=Strict\r\n"))
      << first;
  // Every answer forbids framing and connections elsewhere.
  EXPECT_TRUE(holds(first, "frame-ancestors 'none'")) << first;
  EXPECT_TRUE(holds(first, "connect-src 'self';")) << first;
  std::string page = answer_to("/", "Host: 127.0.0.1:" + p + "\r\nCookie: " + cookie + "\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_FALSE(holds(page, token)) << "the page carries no token";
  for (const char* asset : {"/app.js", "/xterm.js", "/xterm.css"}) {
    std::string a = answer_to(asset, "Host: 127.0.0.1:" + p + "\r\nCookie: " + cookie + "\r\n");
    EXPECT_TRUE(a.starts_with("HTTP/1.1 200")) << asset;
    EXPECT_FALSE(holds(a, "?token")) << asset;
  }
}

}  // namespace
}  // namespace vel
#endif
