// The one place where system calls are retried after a signal.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "common/resource.hpp"

namespace sim
{

using common::retry_eintr;
using common::unique_fd;

ssize_t read_some(int fd, void *buffer, size_t count);
// Writes everything unless the descriptor fails; false then.
bool write_all(int fd, const void *buffer, size_t count);

} // namespace sim
