#ifndef LIVERESULTSPAGE_H
#define LIVERESULTSPAGE_H

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

// The results document as a page holds it that follows the push stream,
// changed by each event as doc/live-results.md tells a client to: rows by
// key, in order, their ranks from their places, and the version they are
// at.
class LiveResultsPage
{
public:
    // False, with the reason in fault(), for an event no page may apply:
    // changes from a version other than the one held, or before any.
    bool take(const QByteArray &event, const QJsonObject &data)
    {
        if (event == "results") {
            takeResults(data);
            return true;
        }
        if (event == "changes")
            return applyChanges(data);
        if (event == "clock") {
            if (!m_held)
                return fail(QStringLiteral("a clock before any results"));
            m_race = data.value(QStringLiteral("race")).toObject();
            m_version = versionOf(data);
            return true;
        }
        return true;
    }

    void takeResults(const QJsonObject &document)
    {
        m_race = document.value(QStringLiteral("race")).toObject();
        m_points = document.value(QStringLiteral("splitPoints")).toArray();
        m_order.clear();
        m_rows.clear();
        m_sharing.clear();
        QJsonValue rankBefore;
        for (const QJsonValue &row : document.value(QStringLiteral("results")).toArray()) {
            const QJsonValue rank = row.toObject().value(QStringLiteral("rank"));
            if (!rank.isNull() && rank == rankBefore)
                m_sharing.insert(row.toObject().value(QStringLiteral("key")).toString());
            rankBefore = rank;
            put(row.toObject());
        }
        m_version = versionOf(document);
        m_held = true;
        ++m_documents;
    }

    bool applyChanges(const QJsonObject &change)
    {
        if (!m_held)
            return fail(QStringLiteral("changes before any results"));
        const quint64 base = quint64(change.value(QStringLiteral("base")).toInt());
        if (base != m_version) {
            return fail(QStringLiteral("changes of version %1 from %2 to a page at %3")
                            .arg(versionOf(change))
                            .arg(base)
                            .arg(m_version));
        }
        m_race = change.value(QStringLiteral("race")).toObject();
        if (change.contains(QStringLiteral("splitPoints")))
            m_points = change.value(QStringLiteral("splitPoints")).toArray();
        // New rows go anywhere for now: their moves place them.
        for (const QJsonValue &row : change.value(QStringLiteral("rows")).toArray())
            put(row.toObject());
        for (const QJsonValue &key : change.value(QStringLiteral("removed")).toArray()) {
            m_order.removeAll(key.toString());
            m_rows.remove(key.toString());
            m_sharing.remove(key.toString());
        }
        for (const QJsonValue &move : change.value(QStringLiteral("moves")).toArray()) {
            const QString key = move.toArray().at(0).toString();
            const QJsonValue after = move.toArray().at(1);
            if (!m_rows.contains(key) || (!after.isNull() && !m_rows.contains(after.toString())))
                return fail(QStringLiteral("a move of a row not there: %1 after %2").arg(key, after.toString()));
            m_order.removeAll(key);
            m_order.insert(after.isNull() ? 0 : m_order.indexOf(after.toString()) + 1, key);
        }
        if (!change.value(QStringLiteral("ranked")).isDouble())
            return fail(QStringLiteral("changes without the number of ranked rows"));
        takeRanks(change);
        m_version = versionOf(change);
        ++m_changes;
        return true;
    }

    QJsonArray results() const
    {
        QJsonArray rows;
        for (const QString &key : m_order)
            rows.append(m_rows.value(key));
        return rows;
    }

    QJsonObject document() const
    {
        return {
            {QStringLiteral("race"), m_race},
            {QStringLiteral("version"), qint64(m_version)},
            {QStringLiteral("splitPoints"), m_points},
            {QStringLiteral("results"), results()},
        };
    }

    quint64 version() const { return m_version; }
    QString fault() const { return m_fault; }
    int changesTaken() const { return m_changes; }
    int documentsTaken() const { return m_documents; }

private:
    static quint64 versionOf(const QJsonObject &data)
    {
        return quint64(data.value(QStringLiteral("version")).toInt());
    }

    bool fail(const QString &why)
    {
        m_fault = why;
        return false;
    }

    // Every row's rank from its place: place + 1 for the first "ranked"
    // rows or, for one that shares, the rank of the row before it; none
    // for the others. "ties" tells the rows that came to share, or ceased.
    void takeRanks(const QJsonObject &change)
    {
        for (const QJsonValue &tie : change.value(QStringLiteral("ties")).toArray()) {
            if (tie.toArray().at(1).toBool())
                m_sharing.insert(tie.toArray().at(0).toString());
            else
                m_sharing.remove(tie.toArray().at(0).toString());
        }
        const int ranked = change.value(QStringLiteral("ranked")).toInt();
        int rank = 0;
        for (int place = 0; place < m_order.size(); ++place) {
            const QString &key = m_order.at(place);
            if (place >= ranked) {
                m_rows[key].insert(QStringLiteral("rank"), QJsonValue(QJsonValue::Null));
                continue;
            }
            if (place == 0 || !m_sharing.contains(key))
                rank = place + 1;
            m_rows[key].insert(QStringLiteral("rank"), rank);
        }
    }

    void put(const QJsonObject &row)
    {
        const QString key = row.value(QStringLiteral("key")).toString();
        if (!m_rows.contains(key))
            m_order.append(key);
        m_rows.insert(key, row);
    }

    QJsonObject m_race;
    QJsonArray m_points;
    quint64 m_version = 0;
    bool m_held = false;
    QStringList m_order;
    QHash<QString, QJsonObject> m_rows;
    QSet<QString> m_sharing; // rows that share the rank of the row before them
    QString m_fault;
    int m_changes = 0;
    int m_documents = 0;
};

#endif // LIVERESULTSPAGE_H
