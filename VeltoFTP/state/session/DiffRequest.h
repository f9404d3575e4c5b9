#pragma once
#include <memory>
#include <string>

#include "model/Uuid.h"

namespace velto {

class FilePane;

// Two text files to show side by side: each read through its pane's client
// at a full path, under a column title. A new id for every request.
struct DiffRequest {
  Uuid id;
  std::shared_ptr<FilePane> left;
  std::string leftPath;
  std::string leftTitle;
  std::shared_ptr<FilePane> right;
  std::string rightPath;
  std::string rightTitle;
};

}  // namespace velto
