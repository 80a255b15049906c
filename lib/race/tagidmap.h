#ifndef TAGIDMAP_H
#define TAGIDMAP_H

#include <QByteArray>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <functional>
#include <string_view>
#include <unordered_map>
#else
#include <QHash>
#endif

// A table keyed by tag id, for the lookups that every read makes.
//
// Why not QHash<QByteArray, T> under both Qt versions: Qt 6 hashes byte
// arrays with a per-process seed through a routine that costs ten times
// Qt 5's on common x86 servers (~130 ns against ~15 ns for a 12-byte EPC),
// and a busy line looks a tag up hundreds of thousands of times a second.
// Under Qt 6 the table hashes ids with the standard library's string hash
// (a few nanoseconds); under Qt 5 QHash's own hash is the quicker one.
template <typename T>
class TagIdMap
{
public:
    // The value for id, or nullptr; valid until the next insert or clear.
    T *find(const QByteArray &id)
    {
        const auto it = m_map.find(id);
        return it == m_map.end() ? nullptr : &valueOf(it);
    }

    const T *find(const QByteArray &id) const
    {
        const auto it = m_map.find(id);
        return it == m_map.end() ? nullptr : &constValueOf(it);
    }

    // Inserts or replaces the value for id and returns it.
    T &insert(const QByteArray &id, const T &value)
    {
        const auto it = m_map.find(id);
        if (it != m_map.end())
            return valueOf(it) = value;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        return m_map.emplace(id, value).first->second;
#else
        return *m_map.insert(id, value);
#endif
    }

    void clear() { m_map.clear(); }
    bool isEmpty() const { return m_map.empty(); }

private:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Not noexcept on purpose: libstdc++ then keeps each node's hash, so a
    // lookup compares ids only where the hashes match.
    struct Hash
    {
        std::size_t operator()(const QByteArray &id) const
        {
            return std::hash<std::string_view>()(view(id));
        }
    };
    // QByteArray's operator== is out of line in Qt 6; ids are short.
    struct Equal
    {
        bool operator()(const QByteArray &a, const QByteArray &b) const noexcept { return view(a) == view(b); }
    };
    static std::string_view view(const QByteArray &id) { return std::string_view(id.constData(), std::size_t(id.size())); }
    using Map = std::unordered_map<QByteArray, T, Hash, Equal>;
    static T &valueOf(typename Map::iterator it) { return it->second; }
    static const T &constValueOf(typename Map::const_iterator it) { return it->second; }
#else
    using Map = QHash<QByteArray, T>;
    static T &valueOf(typename Map::iterator it) { return it.value(); }
    static const T &constValueOf(typename Map::const_iterator it) { return it.value(); }
#endif
    Map m_map;
};

#endif // TAGIDMAP_H
