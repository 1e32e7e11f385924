#pragma once

// What the field lists of the service records share: the helpers of base/json_out.h, named
// here as well so that the front ends can call them as app's.

#include "base/json_out.h"

namespace zandoric::app {

using zandoric::EmptyFor;
using zandoric::FieldsFor;
using zandoric::FieldsJson;
using zandoric::TimeFor;
using zandoric::TimeOrNeverFor;

}  // namespace zandoric::app
