/*
 * Turns a transfer step into JSON and back and hashes it over the same five fields that the
 * defaulted equality compares, so equal steps hash alike; both paths pass through JsonName in each
 * direction, so the two sides must change together.
 */
#include "engines/transfer/TransferStep.h"

#include "model/HashMix.h"

namespace velto {

Json TransferStep::toJson() const {
  Json j = {{"source", JsonName::encode(source)},
            {"destination", JsonName::encode(destination)},
            {"isDirectory", isDirectory},
            {"size", size}};
  // An unset date leaves the key out instead of writing a null or 0, which would be a real date: 1
  // January 2001.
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

size_t std::hash<velto::TransferStep>::operator()(const velto::TransferStep& step) const noexcept {
  size_t seed = 0;
  velto::hashMix(seed, std::hash<std::string>()(step.source));
  velto::hashMix(seed, std::hash<std::string>()(step.destination));
  velto::hashMix(seed, step.isDirectory);
  velto::hashMix(seed, std::hash<int64_t>()(step.size));
  // Mixing in the presence first keeps a step without a date apart from one dated 0 seconds.
  velto::hashMix(seed, step.modified.has_value());
  if (step.modified) velto::hashMix(seed, std::hash<double>()(step.modified->secondsSince2001));
  return seed;
}
