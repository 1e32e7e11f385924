/*
 * Turns a Time into page text; only LocalTime follows the machine's zone, and only RawTime keeps
 * fractional seconds.
 */
#include "cmd/zandoric-ui/bridge/render.h"

namespace zandoric::ui::bridge {

std::string LocalTime(const Time& t) { return FormatLocalRFC3339(t); }
std::string CarriedTime(const Time& t) { return FormatRFC3339(t); }
std::string UTCTime(const Time& t) { return FormatRFC3339(t); }
std::string RawTime(const Time& t) { return FormatRFC3339Nano(t); }

}  // namespace zandoric::ui::bridge
