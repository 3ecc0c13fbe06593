// End-to-end benchmark: starts the real server binary, talks to it over pipes
// as an MCP client does, and times the hot tool calls against two floors
// measured in the same run on the same vault: ripgrep on one thread, and a
// plain walk that reads every note once (bench_read_floor). Then, when it may
// drop the page cache, the full scans once more with the vault cold, against
// ripgrep with its default two threads and the read floor in the same state.
// Prints a Markdown report: medians, p99s, ratios to the floors, peak
// resident memory, and the targets met or missed.
//
//   bench_driver --server BIN --floor BIN [--baseline BIN] [--rg PATH] [--reps N] [--cold-reps N] VAULT...
//
// Each VAULT is a folder written by gen_vault.py; its .bench-manifest.json
// says what the searches must find. With two or more vaults, the report also
// compares them (time per note, memory). With --baseline, another build of
// the server answers every scan in the same rounds, and the report compares
// the two.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "bench_driver: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Stats {
  double median = 0;
  double p99 = 0;
};

// The median and the nearest-rank 99th percentile.
Stats stats_of(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  Stats s;
  s.median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.p99 = v[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1];
  return s;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What a finished program printed and the processor time it used.
struct ProgramRun {
  std::string output;
  double cpu_ms = 0;  // user and system
};

// Runs a program to its end with standard output captured and standard error
// discarded. A failing start ends the benchmark, and so does a failing exit
// unless `any_exit`.
ProgramRun run_program(std::vector<std::string> argv, bool any_exit = false) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = c_strings(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) fail("cannot start " + argv[0]);
  ProgramRun run;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !any_exit)) fail(argv[0] + " failed");
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  run.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  return run;
}

// `text` in single quotes for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The system calls that the shell command `command` makes, as strace counts
// them (all its processes); nothing when strace is missing.
std::optional<long> syscalls_of(const std::string& command, const std::string& scratch) {
  const std::string counts = scratch + "/strace.txt";
  const ProgramRun run =
      run_program({"sh", "-c", "command -v strace >/dev/null && strace -f -c -o " + quoted(counts) + " " + command},
                  /*any_exit=*/true);
  static_cast<void>(run);
  std::ifstream summary(counts);
  std::string line;
  std::optional<long> total;
  while (std::getline(summary, line)) {
    if (!line.ends_with(" total")) continue;
    std::istringstream fields(line);
    double percent = 0;
    double seconds = 0;
    long per_call = 0;
    long calls = 0;
    if (fields >> percent >> seconds >> per_call >> calls) total = calls;
  }
  std::filesystem::remove(counts);
  return total;
}

// The server on pipes, in an environment of its own.
class Server {
 public:
  Server(const std::string& binary, const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv{binary};
    std::vector<std::string> envs = env;
    auto args = c_strings(argv);
    auto envp = c_strings(envs);
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) fail("cannot start " + binary);
    in_ = in[1];
    out_ = out[0];
  }
  ~Server() {
    if (in_ >= 0) ::close(in_);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(in_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("the server stopped reading");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next response line, without its line feed.
  std::string read_line() {
    while (true) {
      const auto lf = buffer_.find('\n', start_);
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(start_, lf - start_);
        start_ = lf + 1;
        if (start_ == buffer_.size()) {
          buffer_.clear();
          start_ = 0;
        }
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("the server closed its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::string call(const std::string& request_line) {
    send(request_line);
    return read_line();
  }

  // Processor time the server has used so far, in milliseconds (schedstat).
  double cpu_ms() const {
    std::ifstream schedstat("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    if (!(schedstat >> ns)) fail("no schedstat for the server");
    return ns / 1e6;
  }

  // Peak resident memory so far, in KiB (VmHWM).
  long peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    fail("no VmHWM for the server");
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::size_t start_ = 0;
};

int next_id = 1;

std::string request_line(const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string tool_line(const std::string& name, const Json& arguments) {
  return request_line("tools/call", Json{{"name", name}, {"arguments", arguments}});
}

std::string initialize_line() {
  return request_line("initialize", Json{{"protocolVersion", "2024-11-05"},
                                          {"capabilities", Json::object()},
                                          {"clientInfo", {{"name", "bench_driver"}, {"version", "1"}}}});
}

// The text of a successful tool result; a failed call ends the benchmark.
std::string result_text(const std::string& line, const std::string& what) {
  const Json response = Json::parse(line, nullptr, false);
  if (response.is_discarded() || !response.contains("result")) fail(what + ": bad response " + line.substr(0, 200));
  const Json& result = response["result"];
  if (result.value("isError", false)) fail(what + ": " + line.substr(0, 300));
  return result["content"][0]["text"].get<std::string>();
}

// Hits in a search_notes text: each hit opens with "**" on its own line.
std::size_t hit_count(const std::string& text) {
  if (text == "No matching notes found.") return 0;
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find("**", at)) != std::string::npos; at += 2) {
    if (at == 0 || (at >= 2 && text.compare(at - 2, 2, "\n\n") == 0)) ++n;
  }
  return n;
}

struct Options {
  std::string server;
  std::string floor;
  std::string baseline;  // another build of the server to compare with
  std::string rg = "rg";
  int reps = 0;
  int cold_reps = 0;
  std::vector<std::string> vaults;
};

constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";

// Writes the dirty pages out, then drops the clean ones, the folder entries
// and the inodes: the vault is as cold as after a reboot. The reason it
// cannot, or nothing.
std::optional<std::string> drop_page_cache() {
  ::sync();
  const int fd = ::open(kDropCaches, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open ") + kDropCaches + " for writing: " + std::strerror(errno);
  const bool written = ::write(fd, "3", 1) == 1;
  const int error = errno;
  ::close(fd);
  if (!written) return std::string("cannot write ") + kDropCaches + ": " + std::strerror(error);
  return std::nullopt;
}

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

struct Figure {
  std::string name;
  Stats ms;
  std::optional<Stats> cpu_ms;  // the processor time of the server or program
};

struct VaultReport {
  std::string vault;
  long notes = 0;
  unsigned long long bytes = 0;
  std::string load_before;
  std::string load_after;
  Figure rg;
  Figure floor;
  std::vector<Figure> figures;
  // The scans of the baseline server, by the names of the figures.
  std::vector<Figure> baseline;
  // With the vault cold: rg with its default threads, the read floor, the
  // scans (and the baseline's); or why they were not measured.
  std::optional<std::string> cold_skipped;
  Figure cold_rg;
  Figure cold_floor;
  std::vector<Figure> cold;
  std::vector<Figure> cold_baseline;
  // The writes of the baseline server, in the same rounds.
  std::vector<Figure> write_baseline;
  // System calls per note of a warm full scan, and the read floor's.
  std::optional<double> syscalls_per_note;
  std::optional<double> floor_syscalls_per_note;
  double get_note_per_second = 0;
  double get_note_per_cpu_second = 0;  // calls per second of the server's processor time
  long idle_kib = 0;
  long search_kib = 0;
  long context_kib = 0;

  const Figure& figure(const std::string& name) const { return find(figures, name); }

  static const Figure& find(const std::vector<Figure>& in, const std::string& name) {
    for (const auto& f : in) {
      if (f.name == name) return f;
    }
    fail("no figure " + name);
  }
};

constexpr const char* kInitialize = "start to initialize answered";
constexpr const char* kSearchRare = "search_notes, rare term (full scan)";
constexpr const char* kSearchTag = "search_notes, empty query + tag (full scan)";
constexpr const char* kSearchCommon = "search_notes, common term (limit 10)";
constexpr const char* kContext = "get_vault_context";
constexpr const char* kGetNote = "get_note round trip";
constexpr const char* kUpdate = "update_note (2 KB, saved atomically)";
constexpr const char* kUpdateGuarded = "update_note with expectedMtime (2 KB)";
constexpr const char* kCreate = "create_note (2 KB)";
constexpr const char* kAppend = "append_to_note (70 bytes)";

VaultReport run_vault(const Options& options, const std::string& vault) {
  std::ifstream manifest_file(vault + "/.bench-manifest.json");
  const Json manifest = Json::parse(manifest_file, nullptr, false);
  if (manifest.is_discarded()) fail("no manifest in " + vault + " (run gen_vault.py)");
  VaultReport report;
  report.vault = vault;
  report.notes = manifest["notes"].get<long>();
  const std::string rare = manifest["rare_term"];
  const std::string common = manifest["common_term"];
  const std::string tag = manifest["rare_tag"];
  const std::vector<std::string> samples = manifest["sample_notes"];
  const int reps = options.reps > 0 ? options.reps : report.notes > 20000 ? 7 : 21;
  const int cold_reps = options.cold_reps > 0 ? options.cold_reps : report.notes > 20000 ? 3 : 7;
  report.load_before = load_average();

  char home_template[] = "/tmp/tarnel-bench-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (home == nullptr) fail("mkdtemp failed");
  const std::string root = home;
  std::filesystem::create_directories(root + "/home");
  std::filesystem::create_directories(root + "/config");
  const std::string empty_folder = root + "/empty";
  std::filesystem::create_directories(empty_folder);
  const char* path = std::getenv("PATH");
  const std::vector<std::string> env{"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
                                     "HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config",
                                     "WS_UI_PORT=1", "VAULT_PATH=" + vault};

  // The floors, checked against the manifest.
  const std::vector<std::string> rg_argv{options.rg, "-j1", "-i", "-F", "-c", rare, vault};
  const std::vector<std::string> floor_argv{options.floor, vault};
  {
    const std::string counts = run_program(rg_argv).output;
    const auto files = std::count(counts.begin(), counts.end(), '\n');
    if (files != manifest["rare_term_text_notes"].get<long>()) fail("rg found the rare term in " + std::to_string(files) + " files");
    std::istringstream floor_out(run_program(floor_argv).output);
    long files_read = 0;
    floor_out >> files_read >> report.bytes;
    if (files_read != report.notes) fail("the read floor read " + std::to_string(files_read) + " notes");
  }

  // Start to initialize answered, each in a fresh process.
  {
    std::vector<double> times;
    for (int i = 0; i < 31; ++i) {
      const auto t0 = Clock::now();
      Server server(options.server, env);
      server.call(initialize_line());
      times.push_back(ms_since(t0));
    }
    report.figures.push_back({kInitialize, stats_of(times), std::nullopt});
  }

  const std::string search_rare = tool_line("search_notes", {{"query", rare}, {"limit", 1000}});
  const std::string search_tag =
      tool_line("search_notes", {{"query", ""}, {"tags", Json::array({tag})}, {"limit", 1000}});
  const std::string search_common = tool_line("search_notes", {{"query", common}});
  const std::string context = tool_line("get_vault_context", Json::object());

  Server server(options.server, env);
  server.call(initialize_line());
  std::optional<Server> baseline;
  if (!options.baseline.empty()) {
    baseline.emplace(options.baseline, env);
    baseline->call(initialize_line());
  }
  // One untimed round that warms the caches and checks every answer.
  auto check_answers = [&](Server& s, const std::string& who) {
    if (const auto n = hit_count(result_text(s.call(search_rare), who + " rare search"));
        n != manifest["rare_term_hits"].get<std::size_t>()) {
      fail(who + ": the rare search found " + std::to_string(n) + " notes");
    }
    if (const auto n = hit_count(result_text(s.call(search_tag), who + " tag search"));
        n != manifest["rare_tag_hits"].get<std::size_t>()) {
      fail(who + ": the tag search found " + std::to_string(n) + " notes");
    }
    if (const auto n = hit_count(result_text(s.call(search_common), who + " common search")); n != 10) {
      fail(who + ": the common search found " + std::to_string(n) + " notes");
    }
    if (const Json c = Json::parse(result_text(s.call(context), who + " vault context"));
        c["noteCount"].get<long>() != report.notes) {
      fail(who + ": the vault context counted " + c["noteCount"].dump() + " notes");
    }
  };
  check_answers(server, "server");
  if (baseline) check_answers(*baseline, "baseline");

  // Interleaved rounds, so that a change in the machine's load touches every
  // figure alike. Wall-clock and processor times of each.
  struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
    Figure figure(std::string name) const { return {std::move(name), stats_of(wall), stats_of(cpu)}; }
  };
  Samples rg;
  Samples floor;
  // The scans, in this order, of the server and of the baseline.
  const std::vector<std::pair<const char*, const std::string*>> scans{
      {kSearchRare, &search_rare}, {kSearchTag, &search_tag}, {kSearchCommon, &search_common}, {kContext, &context}};
  std::vector<Samples> scan_samples(scans.size());
  std::vector<Samples> baseline_samples(scans.size());
  auto run_timed = [](Samples& into, const std::vector<std::string>& argv) {
    const auto t0 = Clock::now();
    const ProgramRun run = run_program(argv);
    into.wall.push_back(ms_since(t0));
    into.cpu.push_back(run.cpu_ms);
  };
  auto call_timed = [](Server& s, Samples& into, const std::string& line) {
    const double cpu0 = s.cpu_ms();
    const auto t0 = Clock::now();
    s.call(line);
    into.wall.push_back(ms_since(t0));
    into.cpu.push_back(s.cpu_ms() - cpu0);
  };
  for (int i = 0; i < reps; ++i) {
    run_timed(rg, rg_argv);
    run_timed(floor, floor_argv);
    for (std::size_t k = 0; k < scans.size(); ++k) {
      // The baseline goes first in every other round.
      if (baseline && i % 2 == 1) call_timed(*baseline, baseline_samples[k], *scans[k].second);
      call_timed(server, scan_samples[k], *scans[k].second);
      if (baseline && i % 2 == 0) call_timed(*baseline, baseline_samples[k], *scans[k].second);
    }
  }
  report.rg = rg.figure("floor: `rg -j1 -i -F -c` rare term");
  report.floor = floor.figure("floor: open/read/close walk");
  for (std::size_t k = 0; k < scans.size(); ++k) {
    report.figures.push_back(scan_samples[k].figure(scans[k].first));
    if (baseline) report.baseline.push_back(baseline_samples[k].figure(scans[k].first));
  }

  // System calls per note of the warm full scan, counted rather than timed:
  // the server's for initialize and the scan less those for initialize
  // alone, the read floor's on the vault less those on an empty folder.
  {
    std::string server_env;
    for (const std::string& variable : env) server_env += quoted(variable) + " ";
    const std::string requests = root + "/requests";
    auto server_calls = [&](const std::vector<std::string>& lines) {
      std::ofstream(requests, std::ios::trunc) << initialize_line() << (lines.empty() ? "" : lines.front());
      return syscalls_of("env -i " + server_env + quoted(options.server) + " < " + quoted(requests) + " > /dev/null",
                         root);
    };
    const auto scan = server_calls({search_rare});
    const auto start = server_calls({});
    const auto floor_scan = syscalls_of(quoted(options.floor) + " " + quoted(vault) + " > /dev/null", root);
    const auto floor_start = syscalls_of(quoted(options.floor) + " " + quoted(empty_folder) + " > /dev/null", root);
    const auto notes = static_cast<double>(report.notes);
    if (scan && start) report.syscalls_per_note = static_cast<double>(*scan - *start) / notes;
    if (floor_scan && floor_start) report.floor_syscalls_per_note = static_cast<double>(*floor_scan - *floor_start) / notes;
  }

  // get_note: one at a time, then pipelined.
  std::vector<std::string> get_lines;
  get_lines.reserve(samples.size());
  for (const auto& s : samples) get_lines.push_back(tool_line("get_note", {{"path", s}}));
  result_text(server.call(get_lines[0]), "get_note");
  {
    std::vector<double> times;
    for (int i = 0; i < 4000; ++i) {
      const std::string& line = get_lines[static_cast<std::size_t>(i) % get_lines.size()];
      const auto t0 = Clock::now();
      server.call(line);
      times.push_back(ms_since(t0));
    }
    report.figures.push_back({kGetNote, stats_of(times), std::nullopt});
  }
  {
    constexpr int kCalls = 20000;
    std::string batch;
    for (int i = 0; i < kCalls; ++i) batch += get_lines[static_cast<std::size_t>(i) % get_lines.size()];
    std::vector<double> rates;
    std::vector<double> cpu_rates;
    for (int round = 0; round < 5; ++round) {
      const double cpu0 = server.cpu_ms();
      const auto t0 = Clock::now();
      std::thread writer([&] { server.send(batch); });
      for (int i = 0; i < kCalls; ++i) {
        if (server.read_line().find("\"isError\":true") != std::string::npos) fail("a pipelined get_note failed");
      }
      writer.join();
      rates.push_back(kCalls / (ms_since(t0) / 1000.0));
      cpu_rates.push_back(kCalls / ((server.cpu_ms() - cpu0) / 1000.0));
    }
    report.get_note_per_second = stats_of(rates).median;
    report.get_note_per_cpu_second = stats_of(cpu_rates).median;
  }

  // The writes, each flushed to disk with its folder before it answers:
  // update_note (plain, and guarded by the modification time it gave last),
  // create_note and append_to_note, on notes of their own in a hidden folder
  // that no walk lists; in rounds shared with the baseline.
  {
    std::string body = "---\ntags: [bench]\n---\n# Scratch\n\n";
    while (body.size() < 2048) body += "Words of a note that the benchmark saves over and over again. ";
    const std::string line_of_text = "\nAnother line that the benchmark appends to its note, again and again.";
    const char* const kinds[] = {kUpdate, kUpdateGuarded, kCreate, kAppend};
    struct Writer {
      Server* server;
      std::string folder;  // below the vault
      double mtime = 0;    // of the guarded note, as the last answer gave it
      std::vector<Samples> samples;
    };
    std::vector<Writer> writers;
    writers.push_back(Writer{&server, ".bench/this", 0, std::vector<Samples>(std::size(kinds))});
    if (baseline) writers.push_back(Writer{&*baseline, ".bench/baseline", 0, std::vector<Samples>(std::size(kinds))});
    for (Writer& w : writers) {
      std::filesystem::create_directories(vault + "/" + w.folder);
      for (const char* name : {"update.md", "guarded.md", "append.md"}) {
        std::ofstream(vault + "/" + w.folder + "/" + name) << body;
      }
      const Json read = Json::parse(result_text(
          w.server->call(tool_line("get_note", {{"path", w.folder + "/guarded.md"}})), "get_note"));
      w.mtime = read["mtimeMs"].get<double>();
    }
    constexpr int kWriteRounds = 10;
    constexpr int kWritesPerRound = 20;
    for (int round = 0; round < kWriteRounds; ++round) {
      for (std::size_t n = 0; n < writers.size(); ++n) {
        // The baseline goes first in every other round.
        Writer& w = writers[(n + static_cast<std::size_t>(round)) % writers.size()];
        for (int i = 0; i < kWritesPerRound; ++i) {
          const std::string content = body + std::to_string(round * kWritesPerRound + i) + "\n";
          const std::string lines[] = {
              tool_line("update_note", {{"path", w.folder + "/update.md"}, {"content", content}}),
              tool_line("update_note",
                        {{"path", w.folder + "/guarded.md"}, {"content", content}, {"expectedMtime", w.mtime}}),
              tool_line("create_note", {{"path", w.folder + "/new-" + std::to_string(round) + "-" +
                                                     std::to_string(i) + ".md"},
                                        {"content", content}}),
              tool_line("append_to_note", {{"path", w.folder + "/append.md"}, {"content", line_of_text}}),
          };
          for (std::size_t k = 0; k < std::size(kinds); ++k) {
            const double cpu0 = w.server->cpu_ms();
            const auto t0 = Clock::now();
            const std::string response = w.server->call(lines[k]);
            w.samples[k].wall.push_back(ms_since(t0));
            w.samples[k].cpu.push_back(w.server->cpu_ms() - cpu0);
            const std::string text = result_text(response, kinds[k]);
            if (k == 1) w.mtime = Json::parse(text)["mtimeMs"].get<double>();
          }
        }
      }
    }
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
      report.figures.push_back(writers[0].samples[k].figure(kinds[k]));
      if (baseline) report.write_baseline.push_back(writers[1].samples[k].figure(kinds[k]));
    }
    std::filesystem::remove_all(vault + "/.bench");
  }

  // Peak resident memory: a fresh server per operation.
  {
    Server fresh(options.server, env);
    fresh.call(initialize_line());
    report.idle_kib = fresh.peak_kib();
    fresh.call(search_rare);
    fresh.call(search_tag);
    fresh.call(search_common);
    report.search_kib = fresh.peak_kib();
  }
  {
    Server fresh(options.server, env);
    fresh.call(initialize_line());
    fresh.call(context);
    report.context_kib = fresh.peak_kib();
  }

  // The full scans with the vault cold, each after the page cache was
  // dropped, against rg with its default threads and the read floor in the
  // same state. A program started after the drop first runs on an empty
  // folder, so that its own code is back in memory and only the vault is
  // cold; the servers keep running, their code mapped.
  report.cold_skipped = drop_page_cache();
  if (!report.cold_skipped) {
    const std::vector<std::string> rg_default_argv{options.rg, "-i", "-F", "-c", rare, vault};
    const std::vector<std::string> rg_empty_argv{options.rg, "-i", "-F", "-c", rare, empty_folder};
    const std::vector<std::string> floor_empty_argv{options.floor, empty_folder};
    const std::vector<std::pair<const char*, const std::string*>> cold_scans{{kSearchRare, &search_rare},
                                                                              {kContext, &context}};
    Samples cold_rg;
    Samples cold_floor;
    std::vector<Samples> cold_samples(cold_scans.size());
    std::vector<Samples> cold_baseline_samples(cold_scans.size());
    auto cold_run = [&](Samples& into, const std::vector<std::string>& argv, const std::vector<std::string>& warm) {
      if (auto why = drop_page_cache()) fail(*why);
      run_program(warm, true);
      run_timed(into, argv);
    };
    auto cold_call = [&](Server& s, Samples& into, const std::string& line) {
      if (auto why = drop_page_cache()) fail(*why);
      call_timed(s, into, line);
    };
    for (int i = 0; i < cold_reps; ++i) {
      cold_run(cold_rg, rg_default_argv, rg_empty_argv);
      cold_run(cold_floor, floor_argv, floor_empty_argv);
      for (std::size_t k = 0; k < cold_scans.size(); ++k) {
        if (baseline && i % 2 == 1) cold_call(*baseline, cold_baseline_samples[k], *cold_scans[k].second);
        cold_call(server, cold_samples[k], *cold_scans[k].second);
        if (baseline && i % 2 == 0) cold_call(*baseline, cold_baseline_samples[k], *cold_scans[k].second);
      }
    }
    report.cold_rg = cold_rg.figure("floor: `rg -i -F -c` rare term (default threads)");
    report.cold_floor = cold_floor.figure("floor: open/read/close walk");
    for (std::size_t k = 0; k < cold_scans.size(); ++k) {
      report.cold.push_back(cold_samples[k].figure(cold_scans[k].first));
      if (baseline) report.cold_baseline.push_back(cold_baseline_samples[k].figure(cold_scans[k].first));
    }
  }

  std::filesystem::remove_all(root);
  report.load_after = load_average();
  return report;
}

std::string ms_text(double ms) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, ms < 1 ? "%.3f ms" : ms < 100 ? "%.2f ms" : "%.1f ms", ms);
  return buffer;
}

std::string ratio_text(double value, double floor) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value / floor);
  return buffer;
}

std::string mib_text(long kib) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MiB", static_cast<double>(kib) / 1024.0);
  return buffer;
}

// A table of figures with their ratios to the two floors' medians.
void print_figures(const char* rg_label, const Figure& rg_figure, const Figure& floor_figure,
                   const std::vector<Figure>& figures) {
  std::printf("| Figure | median | p99 | x %s | x read floor | CPU median | CPU x rg | CPU x floor |\n"
              "|---|---:|---:|---:|---:|---:|---:|---:|\n",
              rg_label);
  const double rg = rg_figure.ms.median;
  const double floor = floor_figure.ms.median;
  const double rg_cpu = rg_figure.cpu_ms->median;
  const double floor_cpu = floor_figure.cpu_ms->median;
  std::vector<Figure> all{rg_figure, floor_figure};
  all.insert(all.end(), figures.begin(), figures.end());
  for (const auto& f : all) {
    std::printf("| %s | %s | %s | %s | %s |", f.name.c_str(), ms_text(f.ms.median).c_str(),
                ms_text(f.ms.p99).c_str(), ratio_text(f.ms.median, rg).c_str(),
                ratio_text(f.ms.median, floor).c_str());
    if (f.cpu_ms) {
      std::printf(" %s | %s | %s |\n", ms_text(f.cpu_ms->median).c_str(),
                  ratio_text(f.cpu_ms->median, rg_cpu).c_str(), ratio_text(f.cpu_ms->median, floor_cpu).c_str());
    } else {
      std::printf("  |  |  |\n");
    }
  }
}

// The server's figures beside the baseline's of the same name.
void print_against_baseline(const std::vector<Figure>& figures, const std::vector<Figure>& baseline) {
  std::printf("| Figure | this build | baseline | ratio | CPU this build | CPU baseline | CPU ratio |\n"
              "|---|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& b : baseline) {
    const Figure& f = VaultReport::find(figures, b.name);
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", f.name.c_str(), ms_text(f.ms.median).c_str(),
                ms_text(b.ms.median).c_str(), ratio_text(f.ms.median, b.ms.median).c_str(),
                ms_text(f.cpu_ms->median).c_str(), ms_text(b.cpu_ms->median).c_str(),
                ratio_text(f.cpu_ms->median, b.cpu_ms->median).c_str());
  }
}

void print_report(const VaultReport& r) {
  std::printf("\n## %ld notes (%.1f MB of text) in %s\n\n", r.notes, static_cast<double>(r.bytes) / 1e6,
              r.vault.c_str());
  std::printf("Load average (1, 5, 15 minutes) %s at the start, %s at the end.\n\n", r.load_before.c_str(),
              r.load_after.c_str());
  std::printf("Warm page cache. Ratios are to the floors' medians of the same kind (wall clock, or processor "
              "time).\n\n");
  print_figures("rg -j1", r.rg, r.floor, r.figures);
  if (!r.baseline.empty()) {
    std::printf("\nThe same scans of the baseline server, in the same rounds:\n\n");
    print_against_baseline(r.figures, r.baseline);
  }
  if (!r.write_baseline.empty()) {
    std::printf("\nThe same writes of the baseline server, in the same rounds:\n\n");
    print_against_baseline(r.figures, r.write_baseline);
  }
  if (r.cold_skipped) {
    std::printf("\nCold figures skipped: %s (dropping the page cache needs root).\n", r.cold_skipped->c_str());
  } else {
    std::printf("\nCold page cache: each figure taken right after the page cache was dropped; rg with its default "
                "threads.\n\n");
    print_figures("rg", r.cold_rg, r.cold_floor, r.cold);
    if (!r.cold_baseline.empty()) {
      std::printf("\nThe same cold scans of the baseline server, in the same rounds:\n\n");
      print_against_baseline(r.cold, r.cold_baseline);
    }
  }
  std::printf("\n| Other figure | value |\n|---|---:|\n");
  if (r.syscalls_per_note && r.floor_syscalls_per_note) {
    std::printf("| system calls per note, warm full scan (read floor) | %.2f (%.2f) |\n", *r.syscalls_per_note,
                *r.floor_syscalls_per_note);
  } else {
    std::printf("| system calls per note, warm full scan | not counted (no strace) |\n");
  }
  std::printf("| get_note pipelined (20,000 calls) | %.0f calls/s |\n", r.get_note_per_second);
  std::printf("| get_note pipelined, per second of server CPU time | %.0f calls |\n", r.get_note_per_cpu_second);
  std::printf("| peak resident memory after initialize | %s |\n", mib_text(r.idle_kib).c_str());
  std::printf("| peak resident memory, searches | %s |\n", mib_text(r.search_kib).c_str());
  std::printf("| peak resident memory, vault context | %s |\n", mib_text(r.context_kib).c_str());
}

struct Checks {
  int missed = 0;
  void check(bool ok, const std::string& what) {
    std::printf("- %s %s\n", ok ? "met:   " : "MISSED:", what.c_str());
    if (!ok) ++missed;
  }
};

void print_targets(const std::vector<VaultReport>& reports) {
  std::printf("\n## Targets (medians)\n\n");
  Checks c;
  char text[256];
  for (const auto& r : reports) {
    // Ratio targets, with the same ratio in processor time beside them: on a
    // busy machine the wall clock also counts time spent waiting for a CPU.
    // Against the read floor: a scan should cost what reading the notes costs.
    auto ratio_target = [&](const char* what, const char* name, double limit) {
      const Figure& f = r.figure(name);
      const double wall = f.ms.median / r.floor.ms.median;
      const double cpu = f.cpu_ms->median / r.floor.cpu_ms->median;
      std::snprintf(text, sizeof text, "%ld notes: %s %.2fx the read floor (at most %.1fx; in CPU time %.2fx)",
                    r.notes, what, wall, limit, cpu);
      c.check(wall <= limit, text);
    };
    ratio_target("full-scan search", kSearchRare, 1.2);
    ratio_target("tag search", kSearchTag, 1.6);
    ratio_target("get_vault_context", kContext, 1.6);
    if (!r.cold_skipped) {
      const Figure& f = VaultReport::find(r.cold, kSearchRare);
      const double wall = f.ms.median / r.cold_rg.ms.median;
      const double cpu = f.cpu_ms->median / r.cold_rg.cpu_ms->median;
      std::snprintf(text, sizeof text,
                    "%ld notes: cold full-scan search %.2fx rg with default threads (at most 0.8x; in CPU time %.2fx)",
                    r.notes, wall, cpu);
      c.check(wall <= 0.8, text);
    }
    // Warm, this build against the baseline, within 3 %.
    for (const auto& b : r.baseline) {
      const Figure& f = r.figure(b.name);
      const double wall = f.ms.median / b.ms.median;
      const double cpu = f.cpu_ms->median / b.cpu_ms->median;
      std::snprintf(text, sizeof text, "%ld notes: warm %s %.3fx the baseline (at most 1.03x; in CPU time %.3fx)",
                    r.notes, b.name.c_str(), wall, cpu);
      c.check(wall <= 1.03, text);
    }
    std::snprintf(text, sizeof text, "%ld notes: start to initialize %.2f ms (under 5 ms)", r.notes,
                  r.figure(kInitialize).ms.median);
    c.check(r.figure(kInitialize).ms.median < 5, text);
    std::snprintf(text, sizeof text,
                  "%ld notes: get_note pipelined %.0f calls/s (over 20,000; %.0f per second of server CPU time)",
                  r.notes, r.get_note_per_second, r.get_note_per_cpu_second);
    c.check(r.get_note_per_second > 20000, text);
    std::snprintf(text, sizeof text, "%ld notes: get_note p99 round trip %.3f ms (under 0.2 ms)", r.notes,
                  r.figure(kGetNote).ms.p99);
    c.check(r.figure(kGetNote).ms.p99 < 0.2, text);
    const long peak = std::max(r.search_kib, r.context_kib);
    if (r.notes > 50000) {
      std::snprintf(text, sizeof text, "%ld notes: peak resident memory %s (under 16 MiB)", r.notes,
                    mib_text(peak).c_str());
      c.check(peak < 16L * 1024, text);
    }
  }
  if (reports.size() >= 2) {
    const VaultReport& small = reports.front();
    const VaultReport& large = reports.back();
    const double scale = static_cast<double>(large.notes) / static_cast<double>(small.notes);
    const long small_peak = std::max(small.search_kib, small.context_kib);
    const long large_peak = std::max(large.search_kib, large.context_kib);
    std::snprintf(text, sizeof text, "peak memory %s at %ld notes, %s at %ld notes (within 10%%)",
                  mib_text(small_peak).c_str(), small.notes, mib_text(large_peak).c_str(), large.notes);
    c.check(static_cast<double>(large_peak) <= static_cast<double>(small_peak) * 1.1, text);
    for (const char* name : {kSearchRare, kSearchTag, kContext}) {
      const double growth = large.figure(name).ms.median / small.figure(name).ms.median / scale;
      std::snprintf(text, sizeof text, "%s: time per note at %ld notes is %.2fx that at %ld notes (linear)", name,
                    large.notes, growth, small.notes);
      c.check(growth < 1.3, text);
    }
    const double rg_growth = large.rg.ms.median / small.rg.ms.median / scale;
    std::printf("  (rg -j1 time per note grows %.2fx over the same step)\n", rg_growth);
  }
  std::printf("\n%d target%s missed.\n", c.missed, c.missed == 1 ? "" : "s");
}

std::string first_line_of(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) {
      const auto colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(colon + 2);
    }
  }
  return "unknown";
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail(a + " needs a value");
      return argv[++i];
    };
    if (a == "--server") {
      o.server = value();
    } else if (a == "--floor") {
      o.floor = value();
    } else if (a == "--rg") {
      o.rg = value();
    } else if (a == "--baseline") {
      o.baseline = value();
    } else if (a == "--reps") {
      o.reps = std::atoi(value().c_str());
    } else if (a == "--cold-reps") {
      o.cold_reps = std::atoi(value().c_str());
    } else if (a.starts_with("--")) {
      fail("unknown option " + a);
    } else {
      o.vaults.push_back(std::filesystem::absolute(a).lexically_normal().string());
    }
  }
  if (o.server.empty() || o.floor.empty() || o.vaults.empty()) {
    fail("usage: bench_driver --server BIN --floor BIN [--baseline BIN] [--rg PATH] [--reps N] [--cold-reps N] "
         "VAULT...");
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const Options options = parse_options(argc, argv);
  std::string kernel = "unknown";
  std::ifstream("/proc/sys/kernel/osrelease") >> kernel;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int nproc = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("# tarnel-mcp-server benchmark\n\nMachine: nproc %d, %s, kernel %s. Times are wall-clock medians of "
              "interleaved rounds, warm and then cold.\n",
              nproc, first_line_of("/proc/cpuinfo", "model name").c_str(), kernel.c_str());
  std::vector<VaultReport> reports;
  for (const auto& vault : options.vaults) {
    reports.push_back(run_vault(options, vault));
    print_report(reports.back());
    std::fflush(stdout);
  }
  print_targets(reports);
  return 0;
}
