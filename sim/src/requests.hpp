// Protocol glue: a decoded request to the scene operation that serves it.
#pragma once

#include "scene.hpp"
#include "zuvo_server/protocol.hpp"

namespace sim {

// Serves one request of the client with that uid and returns its reply.
// Values of the wrong types give ERROR_INCORRECT_FORMAT, an unknown code
// too.
reply serve_request(scene_model &scene, uint32_t client, const zuvo::server::request &request);

} // namespace sim
