// The pointer-pipe reader behind the operations table.
#pragma once

#include "qvfb.h"

namespace qvfb::detail {

int qvfb_read(void *device, qvfb_event *events, void *unused);

} // namespace qvfb::detail
