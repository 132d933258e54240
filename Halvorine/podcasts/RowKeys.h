#pragma once

#include <QHash>
#include <QUuid>

#include <vector>

namespace zelto {

// Small stable keys for record ids, so a model's rows can be changed by
// difference (applyRows) however the library reorders its records.
class RowKeys
{
public:
    int keyOf(const QUuid &id)
    {
        const auto found = m_keys.constFind(id);
        if (found != m_keys.cend())
            return *found;
        const int key = int(m_ids.size());
        m_ids.push_back(id);
        m_keys.insert(id, key);
        return key;
    }
    // -1 for an id never given a key.
    [[nodiscard]] int find(const QUuid &id) const { return m_keys.value(id, -1); }
    [[nodiscard]] const QUuid &idOf(int key) const { return m_ids[size_t(key)]; }
    [[nodiscard]] int limit() const { return int(m_ids.size()); }

private:
    std::vector<QUuid> m_ids;
    QHash<QUuid, int> m_keys;
};

} // namespace zelto
