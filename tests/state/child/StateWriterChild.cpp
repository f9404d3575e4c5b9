// Writes a sync profile's state file over and over, a large state and a small
// one by turns, through the sync profile store, until it is killed. The sync
// tests kill it for real in the middle of a write.
//
//   velto_state_writer_child <sync folder> <profile UUID> <files>
//
// The small state is the one on disk when it starts; the large one holds
// <files> more files. Prints "writing" once the first write is asked for.
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <string>

#include "engines/compare/HashCache.h"
#include "state/stores/SyncProfileStore.h"
#include "state/tasks/Task.h"

using namespace velto;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: velto_state_writer_child <sync folder> <profile UUID> <files>\n");
    return 2;
  }
  auto store = std::make_shared<SyncProfileStore>(argv[1]);
  const auto profile = Uuid::parse(argv[2]);
  const int files = std::stoi(argv[3]);
  if (!profile) return 2;
  tasks::spawn([store, id = *profile, files]() -> tasks::Async<void> {
    auto reading = store->loadState(id);
    const SyncState small = co_await reading;
    SyncState large = small;
    for (int i = 0; i < files; ++i) {
      std::string path = "filler/folder-" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".txt";
      large.baseline.emplace(path, SyncStamp(Date(1000.0 + i), Date(2000.0 + i)));
      large.hashes.emplace("/" + path + "|1|0.0", std::string(64, 'f'));
    }
    std::printf("writing\n");
    std::fflush(stdout);
    for (int turn = 0;; ++turn) {
      const SyncState& state = turn % 2 ? small : large;
      auto writing = store->writeState(id, state.baseline, std::make_shared<HashCache>(state.hashes));
      co_await writing;
    }
  });
  return QCoreApplication::exec();
}
