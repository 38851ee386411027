// Small system helpers of the manager: descriptors and malloc'ed memory that
// close or free themselves, and the one retry loop for interrupted calls.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/resource.hpp"

namespace manager_io {

// SIGCHLD is installed without SA_RESTART, so any blocking call may come back
// with EINTR whenever a child ends; every such call goes through
// retry_eintr.
using common::malloc_ptr;
using common::retry_eintr;
using common::unique_fd;

} // namespace manager_io
