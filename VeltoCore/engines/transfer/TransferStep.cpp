#include "engines/transfer/TransferStep.h"

namespace velto {

Json TransferStep::toJson() const {
  Json j = {{"source", JsonName::encode(source)},
            {"destination", JsonName::encode(destination)},
            {"isDirectory", isDirectory},
            {"size", size}};
  if (modified) j["modified"] = modified->secondsSince2001;
  return j;
}

TransferStep TransferStep::fromJson(const Json& j) {
  using namespace JsonRead;
  requireObject(j, "TransferStep");
  TransferStep step;
  step.source = JsonName::required(j, "source");
  step.destination = JsonName::required(j, "destination");
  step.isDirectory = requiredBool(j, "isDirectory");
  step.size = requiredInt(j, "size");
  step.modified = optionalDate(j, "modified");
  return step;
}

}  // namespace velto

namespace {
inline void mix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace

size_t std::hash<velto::TransferStep>::operator()(const velto::TransferStep& step) const noexcept {
  size_t seed = 0;
  mix(seed, std::hash<std::string>()(step.source));
  mix(seed, std::hash<std::string>()(step.destination));
  mix(seed, step.isDirectory);
  mix(seed, std::hash<int64_t>()(step.size));
  mix(seed, step.modified.has_value());
  if (step.modified) mix(seed, std::hash<double>()(step.modified->secondsSince2001));
  return seed;
}
