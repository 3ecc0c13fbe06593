// Another program saves the note that the agent updates, again and again, as
// an editor's autosave does: an update guarded by the modification time the
// agent read never overwrites one of its saves.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Json = nlohmann::json;

#ifndef _WIN32
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
#endif

TEST(EditorRace, AGuardedUpdateNeverOverwritesAnEditorsSave) {
#ifdef _WIN32
  GTEST_SKIP() << "the editor learns what each of its saves replaced by exchanging two names at once "
                  "(renameat2), which Windows lacks";
#else
  TempDir dir;
  const std::string vault = dir.mkdir("vault");
  const std::string note = dir.path("vault/n.md");
  // The first line of every version names it: E{k} for the editor's saves,
  // A{j} for the agent's.
  write_file_text(note, "E0\n");

  // The editor saves E{k} with a modification time 10 s after its last (so
  // that the guard's tolerance never hides a save) by exchanging its own file
  // with the note: the file it takes out is the version its save replaced.
  std::atomic<bool> stop{false};
  std::vector<std::string> replaced;  // [k - 1]: the version that E{k} replaced
  std::thread editor([&] {
    const std::string temp = dir.path("vault/.editor.tmp");
    const std::int64_t base = std::time(nullptr) + 1000;
    for (int k = 1; !stop; ++k) {
      write_file_text(temp, "E" + std::to_string(k) + "\n");
      set_mtime(temp, base + std::int64_t{10} * k);
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, note.c_str(), RENAME_EXCHANGE) != 0) {
        ADD_FAILURE() << "the editor's save failed: " << std::strerror(errno);
        return;
      }
      replaced.push_back(first_line(read_file_text(temp)));
      ::unlink(temp.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  // The agent reads the note and updates it with the time it read.
  ServerProcess server(isolated_env(dir.path(), {{"VAULT_PATH", vault}}));
  std::map<std::string, std::string> read_before;  // A{j}: the version the agent read before it
  std::map<std::string, bool> saved;               // A{j}: whether its update succeeded
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int j = 1; std::chrono::steady_clock::now() < deadline; ++j) {
    // A read may open a version that the editor takes out and removes
    // before the read names it: "File does not exist", and the agent reads
    // again.
    const Json answer = server.call_tool("get_note", {{"path", "n.md"}});
    if (answer.value("isError", false)) {
      EXPECT_TRUE(ServerProcess::result_text(answer).starts_with("Error: File does not exist: "))
          << ServerProcess::result_text(answer);
      continue;
    }
    const Json read = Json::parse(ServerProcess::result_text(answer));
    const std::string id = "A" + std::to_string(j);
    read_before[id] = first_line(read.at("content").get<std::string>());
    const Json result = server.call_tool(
        "update_note", {{"path", "n.md"}, {"content", id + "\n"}, {"expectedMtime", read.at("mtimeMs")}});
    saved[id] = !result.value("isError", false);
    // A conflict; or, as for the read, the note named while the editor
    // exchanged it and then removed it.
    const std::string text = ServerProcess::result_text(result);
    EXPECT_TRUE(saved[id] || text.starts_with("Error: Note was modified since read: expectedMtime ") ||
                text.starts_with("Error: File does not exist: "))
        << text;
  }
  stop = true;
  editor.join();
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(server.stderr_text(), "");

  // Between two saves of the editor, E{k-1} and E{k}, the note may have
  // passed through agent updates: each made from the version the agent read.
  // Followed back from what E{k} replaced (or from the last version), they
  // must start at E{k-1}; else an update replaced a save the agent never
  // read. A version that a failed update showed for an instant, before it
  // put the editor's save back, tells nothing of the order and is not judged.
  replaced.push_back(first_line(read_file_text(note)));
  std::size_t lost = 0;
  std::size_t judged = 0;
  for (std::size_t k = 1; k <= replaced.size(); ++k) {
    std::string version = replaced[k - 1];
    while (version.starts_with('A') && saved.at(version)) version = read_before.at(version);
    if (version.starts_with('A')) continue;
    ++judged;
    if (version != "E" + std::to_string(k - 1)) ++lost;
  }
  const auto updates = static_cast<std::size_t>(std::count_if(saved.begin(), saved.end(), [](const auto& s) { return s.second; }));
  EXPECT_EQ(lost, 0u) << "editor saves overwritten, of " << judged << " judged";
  EXPECT_GT(replaced.size(), 100u) << "the editor saved too rarely to race";
  EXPECT_GT(updates, 10u) << "the agent's updates never got through";
  RecordProperty("editor_saves", static_cast<int>(replaced.size() - 1));
  RecordProperty("agent_updates", static_cast<int>(updates));
#endif
}

}  // namespace
