#ifndef STARTLIST_H
#define STARTLIST_H

#include "racerider.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The riders of a race as the organiser lists them: a CSV file with a header
// line and one line per tag, as a spreadsheet saves it.
//
// The file: UTF-8, with or without a byte order mark; a file that is not
// UTF-8 anywhere is read as Windows-1252 (what spreadsheets save as "CSV" in
// western Europe; Latin-1 is part of it), and encodingNote() says so. A file
// that is UTF-8 in places and not in others, or that declares UTF-8 with a
// byte order mark, is refused where it is not. Fields are separated by ";",
// "," or a tab, whichever the header line holds most of (";", then ",", on a
// tie); fields may be quoted with '"', a quote inside doubled, and then hold
// separators and line ends. Lines end in CR LF, LF or CR. Unquoted fields are
// trimmed, and lines with nothing but empty fields are skipped. A control
// character (U+0000 to U+001F, U+007F to U+009F) outside a quoted line end is
// refused with its line and column.
//
// The header names the columns, in any order, case and accents; columns it
// does not know are ignored, a known column named twice is refused (English,
// German, French, Spanish and Italian names; "-", "_" and "." count as
// spaces):
//   tag       "tag", "tag id", "epc", "transponder", "chip", "chip id", "puce", ... (required)
//   bib       "bib", "number", "start number", "no", "startnummer", "startnr",
//             "nummer", "dossard", "dorsal", "pettorale", "numero", ...        (required)
//   name      "name", "rider", "nom", "nombre", "nome"
//   first     "first name", "vorname", "prenom"
//   last      "last name", "surname", "nachname", "apellido(s)", "cognome"
//   category  "category", "class", "cat", "kategorie", "klasse", "categorie",
//             "categoria", "classe", "clase"
//   wave      "wave", "start wave", "welle", "startwelle", "vague", "oleada",
//             "ola", "onda", "batteria", ...
//   start     "start", "start time", "startzeit", "depart", "heure de depart",
//             "salida", "hora de salida", "partenza", "ora di partenza"
// The wave is the name of the group the rider is sent off with (empty: the
// wave named like their category, else the race's start). The start is the
// rider's own start (a time trial): a local time of day "hh:mm:ss" or
// "h:mm:ss.s", or, with a "+", an offset from the race's start "+m:ss" or
// "+h:mm:ss", tenths (up to thousandths) allowed; empty: no own start.
// First and last name columns are joined "First Last". Beside a first name
// column, a name column is the last name ("Prenom"/"Nom", "Vorname"/"Name");
// beside a last name column, it is the first name ("Nombre"/"Apellido",
// "Nome"/"Cognome"); beside both, it is refused as unclear.
// A tag id is written as the lap export writes it (upper- or lower-case hex
// pairs joined by "-", "E2-00-34-12") or as plain hex ("E2003412").
//
// Several lines may give the same bib, one per tag: they make one rider, and
// must agree on the name, the category, the wave and the start. A file with
// any bad line is refused as a whole, with the number of the line (where its
// record starts) and the reason: an empty tag or bib, a tag that is not hex,
// a tag listed twice or on two bibs, a bib with two names, categories, waves
// or starts, a start in none of the forms above (the value and the forms
// named, and its column), a line with more or fewer fields than the header, a
// broken quote, a control character, text that is neither UTF-8 nor
// Windows-1252. So is a list without a rider.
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
    // The column (from 1) the last refusal names; 0 when it names none.
    int errorColumn() const { return m_errorColumn; }

    // How the list in use was read: "UTF-8" or "Windows-1252".
    QString encoding() const { return m_encoding; }
    // For the organiser, beside the number of riders: empty for UTF-8, else
    // "read as Windows-1252" and why.
    QString encodingNote() const { return m_encodingNote; }

    // A tag id as the start list accepts it, see above; ok is false (and
    // the result empty) for anything else, empty text included.
    static QByteArray parseTagId(const QString &text, bool *ok);

private:
    bool fail(int line, const QString &reason, int column = 0);

    QList<RaceRider> m_riders;
    QHash<QByteArray, int> m_riderOfTag;
    QString m_error;
    int m_errorLine = 0;
    int m_errorColumn = 0;
    QString m_encoding = QStringLiteral("UTF-8");
    QString m_encodingNote;
};

#endif // STARTLIST_H
