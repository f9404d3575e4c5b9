#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engines/transfer/TransferCheckpoint.h"
#include "engines/transfer/TransferTracker.h"
#include "model/FileItem.h"
#include "model/Uuid.h"

namespace velto {

class FilePane;

// The resumable side of one transfer job, shared by its work, the journal and
// Resume. Main thread only, apart from the tracker (locked on its own).
struct TransferRun {
  // In selection order; an item renamed by "Create New" keeps its path.
  std::vector<FileItem> items;
  std::shared_ptr<FilePane> source;
  std::shared_ptr<FilePane> destination;
  // The destination folder that receives the items.
  std::string target;
  bool move = false;
  // Set once, by the first successful planning (or a restored journal).
  std::shared_ptr<TransferTracker> tracker;
};

// A transfer held back by names that already exist in the destination folder.
struct TransferConflict {
  Uuid id;
  std::vector<FileItem> items;    // the whole selection
  std::vector<FileItem> clashes;  // the selected items whose names are taken, in selection order
  std::shared_ptr<FilePane> source;
  std::shared_ptr<FilePane> destination;
  std::string target;
  bool move = false;
};

enum class ConflictChoice { overwrite, createNew, skip, cancel };

}  // namespace velto
