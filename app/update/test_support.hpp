// What the updater's tests share: a private scratch directory that HOME and
// TMPDIR point into, a real HTTPS server on the loopback address with a
// certificate made for the run, Ledgra bundles and zip archives of them, and
// the update log read back line by line. Nothing leaves the machine:
// LEDGRA_UPDATE_URL points at a closed loopback port unless a test sets it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/update/process.hpp"
#include "app/update/swap.hpp"

extern char** environ;

namespace app::update::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the file exists and holds more than `bytes` (file_size answers -1
// when there is no file yet, which must not count as large).
inline bool holds_more_than(const fs::path& p, std::uintmax_t bytes) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    return !ec && size > bytes;
}

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Runs a program (found on the search path) and gives its standard output;
// the test fails when it cannot run or exits unsuccessfully.
inline std::string run_ok(const std::vector<std::string>& argv) {
    const auto run = run_captured(argv, 1 << 24);
    EXPECT_TRUE(run && run->success) << argv.front() << " " << (argv.size() > 1 ? argv[1] : "");
    return run ? run->out : "";
}

inline std::string sha256_of(const fs::path& file) {
    const std::string out = run_ok({"sha256sum", file.string()});
    return out.substr(0, 64);
}

// The Debian interpreter, where another python3 may come first on the path.
inline std::string python() {
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// A process id that belonged to a process now gone (and reaped).
inline int dead_pid() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>("true"), nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<int>(pid);
}

// A child that sleeps; the caller waits for it with `reap`.
inline int sleeping_child(std::string_view seconds) {
    pid_t pid = 0;
    std::string s(seconds);
    char* argv[] = {const_cast<char*>("sleep"), s.data(), nullptr};
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    return static_cast<int>(pid);
}

inline void reap(int pid) {
    int status = 0;
    waitpid(pid, &status, 0);
}

// A loopback port nothing listens on.
inline int closed_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// Waits up to `seconds` for the condition.
inline bool eventually(const std::function<bool()>& done, double seconds = 15.0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Lays out a Ledgra bundle whose executable holds `version`.
inline void make_bundle(const fs::path& dir, std::string_view version) {
    write_file(dir / kBundleExecutable, "#!/bin/sh\necho " + std::string(version) + "\n");
    write_file(dir / kBundleMarker, std::string(kBundleMarkerText) + "\n");
    write_file(dir / "share/readme.txt", "Ledgra " + std::string(version) + "\n");
}

// One member of a zip archive made for a test.
struct ZipEntry {
    enum class Kind { File, Dir, Symlink };
    Kind kind = Kind::File;
    std::string name;
    std::string data;  // a file's content, a link's target
    // A file holds its data this many times over: large members without
    // large arguments.
    std::size_t repeat = 1;
};

// Writes a zip archive member by member, names taken as they are, so that
// hostile archives can be made too.
inline void make_zip(const fs::path& out, const std::vector<ZipEntry>& entries) {
    std::vector<std::string> argv = {python(), "-c", R"PY(
import stat, sys, zipfile
args = sys.argv[2:]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for kind, name, data, repeat in zip(args[0::4], args[1::4], args[2::4], args[3::4]):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        mode = {"f": stat.S_IFREG | 0o755, "d": stat.S_IFDIR | 0o755, "l": stat.S_IFLNK | 0o777}[kind]
        info.external_attr = mode << 16
        z.writestr(info, data * int(repeat))
)PY",
                                     out.string()};
    for (const ZipEntry& e : entries) {
        argv.push_back(e.kind == ZipEntry::Kind::File  ? "f"
                       : e.kind == ZipEntry::Kind::Dir ? "d"
                                                       : "l");
        argv.push_back(e.name);
        argv.push_back(e.data);
        argv.push_back(std::to_string(e.repeat));
    }
    run_ok(argv);
}

// A zip holding a good bundle named `bundle` at its top.
inline void make_bundle_zip(const fs::path& out, std::string_view bundle,
                            std::string_view version) {
    const std::string b(bundle);
    make_zip(out, {
                      {ZipEntry::Kind::Dir, b + "/", ""},
                      {ZipEntry::Kind::File, b + "/" + std::string(kBundleExecutable),
                       "#!/bin/sh\necho " + std::string(version) + "\n"},
                      {ZipEntry::Kind::File, b + "/" + std::string(kBundleMarker),
                       std::string(kBundleMarkerText) + "\n"},
                      {ZipEntry::Kind::File, b + "/share/readme.txt",
                       "Ledgra " + std::string(version) + "\n"},
                      {ZipEntry::Kind::Symlink, b + "/bin/ledgra-link", "ledgra"},
                  });
}

// The update log's lines with the updater's time stamps taken off; the
// stamps must be times of this run.
inline std::vector<std::string> log_messages() {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path()));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("[helper]") && line.starts_with('[')) {
            const std::size_t close = line.find("] ");
            EXPECT_NE(close, std::string::npos) << line;
            const long long stamp = std::stoll(line.substr(1, close - 1));
            EXPECT_LE(std::llabs(now - stamp), 600) << line;
            line.erase(0, close + 2);
        }
        lines.push_back(line);
    }
    return lines;
}

// The curl processes this process started that still run (or were not
// reaped).
inline std::vector<int> curl_children() {
    std::vector<int> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string stat = read_file(e.path() / "stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == ::getpid() && stat.substr(open + 1, close - open - 1) == "curl") {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

// Each test gets its own HOME (where the log goes) and TMPDIR (where work
// directories and scripts go), and a feed address nothing answers at.
class UpdateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"HOME", "TMPDIR", "LEDGRA_UPDATE_URL", "PATH"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        std::string tmpl = (fs::temp_directory_path() / "ledgra-update-test-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(tmpl.data()));
        root_ = tmpl;
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "tmp");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        ::setenv("LEDGRA_UPDATE_URL",
                 ("https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json").c_str(),
                 1);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ec;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // A directory on the search path holding only these programs, found on
    // the search path the test started with.
    void only_programs(const std::vector<std::string>& programs) {
        const fs::path bin = root_ / "bin";
        fs::remove_all(bin);
        fs::create_directories(bin);
        std::string path = "/usr/bin:/bin";
        for (const auto& [name, value] : saved_) {
            if (name == "PATH" && value) path = *value;
        }
        for (const std::string& p : programs) {
            std::optional<fs::path> found;
            for (std::size_t start = 0; !found && start <= path.size();) {
                const std::size_t colon = std::min(path.find(':', start), path.size());
                const fs::path candidate = fs::path(path.substr(start, colon - start)) / p;
                if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
                start = colon + 1;
            }
            ASSERT_TRUE(found) << p;
            fs::create_symlink(*found, bin / p);
        }
        ::setenv("PATH", bin.c_str(), 1);
    }

    // Work directories the updater made in the temporary directory.
    [[nodiscard]] std::vector<std::string> temp_entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A real HTTPS server on the loopback address, serving the files of its
// directory, "/status/<code>" as that error, "/redirect?to=<url>" as a
// redirect, "/unsized/<n>" as n bytes of unannounced length and
// "/slow/<name>" as an endless slow stream; it notes every path asked for. curl trusts its certificate
// through CURL_CA_BUNDLE. One per test suite.
class HttpsServer {
  public:
    HttpsServer() {
        std::string tmpl = (fs::temp_directory_path() / "ledgra-https-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        fs::create_directories(dir_ / "www");
        run_ok({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (dir_ / "key.pem").string(),
                "-out", (dir_ / "cert.pem").string()});
        write_file(dir_ / "server.py", R"PY(
import http.server, os, ssl, sys, time, urllib.parse
root, cert, key, portfile = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(os.path.join(os.path.dirname(root), "requests"), "a") as f:
            f.write(self.path + "\n")
        if self.path.startswith("/status/"):
            self.send_error(int(self.path[len("/status/"):]))
            return
        if self.path.startswith("/unsized/"):
            # As many bytes as the path says, without announcing how many.
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.end_headers()
            left = int(self.path[len("/unsized/"):])
            try:
                while left > 0:
                    n = min(left, 65536)
                    self.wfile.write(b"u" * n)
                    left -= n
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass
            return
        if self.path.startswith("/slow/"):
            # A package that never ends: a kilobyte every 50 ms, no length.
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"z" * 1024)
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                return
        if self.path.startswith("/redirect?"):
            query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.end_headers()
            return
        super().do_GET()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(portfile + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".part", portfile)
server.serve_forever()
)PY");
        const std::string py = python();
        const std::string script = (dir_ / "server.py").string();
        const std::string www = (dir_ / "www").string();
        const std::string cert = (dir_ / "cert.pem").string();
        const std::string key = (dir_ / "key.pem").string();
        const std::string portfile = (dir_ / "port").string();
        char* argv[] = {const_cast<char*>(py.c_str()),
                        const_cast<char*>(script.c_str()),
                        const_cast<char*>(www.c_str()),
                        const_cast<char*>(cert.c_str()),
                        const_cast<char*>(key.c_str()),
                        const_cast<char*>(portfile.c_str()),
                        nullptr};
        if (posix_spawnp(&pid_, py.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = 0;
        if (pid_ && eventually([&] { return fs::exists(portfile); }, 20.0)) {
            port_ = std::stoi(read_file(portfile));
        }
    }
    ~HttpsServer() {
        if (pid_) {
            ::kill(pid_, SIGTERM);
            reap(pid_);
        }
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    [[nodiscard]] bool running() const { return port_ != 0; }
    [[nodiscard]] std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    [[nodiscard]] fs::path www() const { return dir_ / "www"; }
    [[nodiscard]] fs::path cert() const { return dir_ / "cert.pem"; }
    // Paths asked for since the last call.
    [[nodiscard]] std::vector<std::string> take_requests() {
        std::vector<std::string> paths;
        std::istringstream in(read_file(dir_ / "requests"));
        for (std::string line; std::getline(in, line);) paths.push_back(line);
        std::error_code ec;
        fs::remove(dir_ / "requests", ec);
        return paths;
    }

  private:
    fs::path dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

// Tests that talk to the HTTPS server: it starts once for the suite.
class ServedTest : public UpdateTest {
  protected:
    static void SetUpTestSuite() { server_ = new HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        UpdateTest::SetUp();
        ASSERT_TRUE(server_ && server_->running()) << "the test HTTPS server did not start";
        for (const char* name : {"CURL_CA_BUNDLE", "NO_PROXY", "no_proxy"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("CURL_CA_BUNDLE", server_->cert().c_str(), 1);
        ::setenv("NO_PROXY", "127.0.0.1", 1);
        ::setenv("no_proxy", "127.0.0.1", 1);
        (void)server_->take_requests();
    }

    // Serves a file at a path under the server's root.
    static void serve(std::string_view path, std::string_view content) {
        write_file(server_->www() / path, content);
    }

    static inline HttpsServer* server_ = nullptr;
};

}  // namespace app::update::testing
