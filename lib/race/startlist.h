#ifndef STARTLIST_H
#define STARTLIST_H

#include "racerider.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The riders of a race as the organiser lists them: a CSV file with a header
// line and one line per tag.
//
// The file: UTF-8, with or without a byte order mark; fields separated by
// ";" or "," (whichever the header line holds more of, ";" on a tie); fields
// may be quoted with '"', a quote inside doubled, and then hold separators
// and line ends. Lines end in CR LF or LF. Unquoted fields are trimmed, and
// lines with nothing but empty fields are skipped.
//
// The header names the columns, in any order and case; columns it does not
// know are ignored, a known column named twice is refused:
//   tag       "tag", "tag id", "tagid", "tag_id", "tag-id", "epc"   (required)
//   bib       "bib", "bib number", "number", "start number", "no"    (required)
//   name      "name", "rider"
//   category  "category", "class", "cat"
// A tag id is written as the lap export writes it (upper- or lower-case hex
// pairs joined by "-", "E2-00-34-12") or as plain hex ("E2003412").
//
// Several lines may give the same bib, one per tag: they make one rider, and
// must agree on the name and the category. A file with any bad line is
// refused as a whole, with the number of the line (where its record starts)
// and the reason: an empty tag or bib, a tag that is not hex, a tag listed
// twice or on two bibs, a bib with two names or categories, a line with more
// or fewer fields than the header, a broken quote, text that is not UTF-8.
class StartList
{
public:
    // Reads and checks the file; on failure the list keeps what it had and
    // errorString() says why.
    bool load(const QString &path);
    // The same for a file's contents.
    bool parse(const QByteArray &contents);

    // The riders in the order of their first line; several tags share a
    // rider when they share a bib.
    QList<RaceRider> riders() const { return m_riders; }
    bool isEmpty() const { return m_riders.isEmpty(); }
    // The rider a tag belongs to, or -1 for a tag not on the list.
    int riderIndexOfTag(const QByteArray &tagId) const { return m_riderOfTag.value(tagId, -1); }

    // "line N: reason" (or the file's own trouble) for the last refusal.
    QString errorString() const { return m_error; }
    // The line the last refusal names; 0 when it concerns the whole file.
    int errorLine() const { return m_errorLine; }

    // A tag id as the start list accepts it, see above; ok is false (and
    // the result empty) for anything else, empty text included.
    static QByteArray parseTagId(const QString &text, bool *ok);

private:
    bool fail(int line, const QString &reason);

    QList<RaceRider> m_riders;
    QHash<QByteArray, int> m_riderOfTag;
    QString m_error;
    int m_errorLine = 0;
};

#endif // STARTLIST_H
