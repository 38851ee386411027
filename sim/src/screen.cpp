#include "screen.hpp"

namespace sim {
namespace {

// At most this many clients are tried one by one to name the ones whose
// repaint a change waits for: each costs a composition.
constexpr size_t k_max_clients_named = 16;

} // namespace

// Strict or not, the first frame is the empty screen a device shows before
// any client has drawn.
screen_view::screen_view(scene_model &scene, compositor &painter, bool strict_repaint)
    : m_scene(scene), m_compositor(painter), m_strict(strict_repaint), m_shown(scene),
      m_frame(painter.compose(m_shown))
{
    m_stale = false;
    if (m_strict)
        m_scene.on_repaint([this](uint32_t c, bool rearranged) { repainted(c, rearranged); });
}

// Taken when the repaint is asked for, not when the screen is next looked
// at: what the client changes after it waits for its next repaint.
void screen_view::repainted(uint32_t client, bool rearranged)
{
    if (m_shown.forget_gone(m_scene))
        m_stale = true;
    // A repaint with nothing new to show (an application that repaints on
    // every event) costs a comparison, not a copy.
    if (!rearranged && m_shown.shows_all_of(m_scene, client))
        return;
    m_shown.take(m_scene, client, rearranged);
    m_stale = true;
}

const framebuffer &screen_view::frame()
{
    if (!m_strict) {
        m_frame = m_compositor.compose(m_scene);
        return m_frame;
    }
    if (m_shown.forget_gone(m_scene))
        m_stale = true;
    if (m_stale || m_shown.animating()) {
        m_frame = m_compositor.compose(m_shown);
        m_stale = false;
    }
    return m_frame;
}

bool screen_view::may_wait()
{
    if (!m_strict)
        return false;
    if (m_shown.forget_gone(m_scene))
        m_stale = true;
    return !m_shown.differing_clients(m_scene).empty();
}

std::optional<screen_view::waiting_change> screen_view::waiting()
{
    if (!m_strict)
        return std::nullopt;
    if (m_shown.forget_gone(m_scene))
        m_stale = true;
    std::vector<uint32_t> differing = m_shown.differing_clients(m_scene);
    if (differing.empty())
        return std::nullopt;
    // Something differs; whether it shows is the pixels' to say.
    const framebuffer &shown = frame();
    framebuffer drawn = scene_as_drawn();
    if (drawn.rgb == shown.rgb)
        return std::nullopt;
    waiting_change out;
    for (int y = 0; y < shown.height; ++y)
        for (int x = 0; x < shown.width; ++x) {
            const uint8_t *a = shown.at(x, y), *b = drawn.at(x, y);
            if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2])
                continue;
            if (out.pixels++ == 0) {
                out.first_x = x;
                out.first_y = y;
            }
        }
    for (size_t i = 0; i < differing.size() && i < k_max_clients_named; ++i) {
        shown_scene trial = m_shown;
        const client *c = m_scene.find_client(differing[i]);
        trial.take(m_scene, differing[i], c && c->rearranged);
        if (m_compositor.compose(trial).rgb != shown.rgb)
            out.clients.push_back(differing[i]);
    }
    return out;
}

} // namespace sim
