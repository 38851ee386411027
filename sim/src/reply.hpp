// What a request gets back, and the one way a request finds an object it
// names: the object itself when the asking client owns it, else the
// refusal to send instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>

#include "zuvo.h"

namespace sim {

// A reply: kind ZUVO_SR_ERROR with an error code, or ZUVO_SR_NEW_WIDGET with
// the uid of what the request created.
struct reply {
    uint32_t kind;
    uint32_t value;
    bool operator==(const reply &) const = default;
};

inline reply reply_ok() { return {ZUVO_SR_ERROR, ZUVO_NO_ERROR}; }
inline reply reply_error(uint32_t code) { return {ZUVO_SR_ERROR, code}; }
inline reply reply_created(uint32_t uid) { return {ZUVO_SR_NEW_WIDGET, uid}; }

// An object found for a request, or why the request is refused.
template <class T> class found {
public:
    found(T *object) : m_object(object), m_refusal(reply_ok()) {}
    found(reply refusal) : m_object(nullptr), m_refusal(refusal) {}

    explicit operator bool() const { return m_object != nullptr; }
    T *operator->() const { return m_object; }
    T &operator*() const { return *m_object; }
    T *get() const { return m_object; }
    reply refusal() const { return m_refusal; }

private:
    T *m_object;
    reply m_refusal;
};

// The object under key in a map of records that have an owner: refused
// with `missing` when there is none, with `not_owner` when another client
// owns it.
template <class Map>
auto find_owned(Map &objects, const typename std::remove_const_t<Map>::key_type &key,
                uint32_t client, uint32_t missing, uint32_t not_owner = ERROR_RESTRICTED_COMMAND)
{
    using object = std::remove_reference_t<decltype((objects.begin()->second))>;
    auto it = objects.find(key);
    if (it == objects.end())
        return found<object>(reply_error(missing));
    if (it->second.owner != client)
        return found<object>(reply_error(not_owner));
    return found<object>(&it->second);
}

// The object under key, or null.
template <class Map>
auto find_in(Map &objects, const typename std::remove_const_t<Map>::key_type &key)
    -> decltype(&objects.begin()->second)
{
    auto it = objects.find(key);
    return it == objects.end() ? nullptr : &it->second;
}

// The objects of a table that each client holds: their count for the
// per-client limits, and their keys, so that a client's leaving visits only
// its own objects, however many the others hold.
template <class Key> class owner_index {
public:
    size_t of(uint32_t owner) const
    {
        auto it = m_keys.find(owner);
        return it == m_keys.end() ? 0 : it->second.size();
    }
    void add(uint32_t owner, const Key &key) { m_keys[owner].insert(key); }
    void remove(uint32_t owner, const Key &key)
    {
        auto it = m_keys.find(owner);
        if (it != m_keys.end() && it->second.erase(key) && it->second.empty())
            m_keys.erase(it);
    }
    // The owner's keys, forgotten here.
    std::set<Key> take(uint32_t owner)
    {
        auto it = m_keys.find(owner);
        if (it == m_keys.end())
            return {};
        std::set<Key> keys = std::move(it->second);
        m_keys.erase(it);
        return keys;
    }

private:
    std::map<uint32_t, std::set<Key>> m_keys;
};

} // namespace sim
