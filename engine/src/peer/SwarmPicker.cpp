#include "engine/src/peer/SwarmPicker.h"

#include <algorithm>

#include "engine/src/store/FileResource.h"

namespace nexlo {

void SwarmPicker::reset(int32_t chunks) {
    m_holders.assign(static_cast<std::size_t>(std::max(chunks, 0)), 0);
    m_fetchers.assign(m_holders.size(), 0);
}

void SwarmPicker::addHolder(int32_t chunk) {
    if (chunk >= 0 && chunk < chunks())
        ++m_holders[static_cast<std::size_t>(chunk)];
}

void SwarmPicker::removeHolder(int32_t chunk) {
    if (chunk >= 0 && chunk < chunks() && m_holders[static_cast<std::size_t>(chunk)] > 0)
        --m_holders[static_cast<std::size_t>(chunk)];
}

void SwarmPicker::startFetch(int32_t chunk) {
    if (chunk >= 0 && chunk < chunks())
        ++m_fetchers[static_cast<std::size_t>(chunk)];
}

void SwarmPicker::stopFetch(int32_t chunk) {
    if (chunk >= 0 && chunk < chunks() && m_fetchers[static_cast<std::size_t>(chunk)] > 0)
        --m_fetchers[static_cast<std::size_t>(chunk)];
}

int SwarmPicker::fetchers(int32_t chunk) const {
    return chunk >= 0 && chunk < chunks() ? m_fetchers[static_cast<std::size_t>(chunk)] : 0;
}

bool SwarmPicker::lacks(const FileResource& file, int32_t chunk) const {
    return !file.partComplete(chunk);
}

}  // namespace nexlo
