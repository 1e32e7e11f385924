#include "journal/journal.h"

namespace zandoric::journal {

Result<std::unique_ptr<Journal>> Journal::Open(const std::filesystem::path&, const SessionHeader&) {
  return std::unexpected(Error("journal: not implemented"));
}
Journal::~Journal() { (void)Close(); }
Status Journal::Append(Event) { return std::unexpected(Error("journal: not open")); }
Status Journal::Close() { return Ok(); }

}  // namespace zandoric::journal
