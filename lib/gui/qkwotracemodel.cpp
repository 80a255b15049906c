/*
 * Each incoming line is cut at the separator into time, class, thread and text, made into five
 * items and put at row 0 of the caller's item model. A thread gets its colour with its first line
 * and keeps it until clear(), which also sets the column headings; the constructor sets none.
 * Export reads the rows back out of the item model, so the file holds what the table holds at that
 * moment. Both dialogs are called through replaceable functions that start out as the real ones.
 */
#include "qkwotracemodel.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QList>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStyle>

namespace {
// Dark shades, because trace() writes in white on them.
const QList<QColor> classPalette = {QColor(Qt::darkGreen), QColor(Qt::darkBlue),    QColor(Qt::darkCyan),
                                    QColor(Qt::darkMagenta), QColor(Qt::darkRed), QColor(Qt::darkYellow),
                                    QColor(Qt::darkGray)};

QStandardItem *makeItem(const QString &text, Qt::Alignment horizontal)
{
    auto *item = new QStandardItem(text);
    item->setTextAlignment(horizontal | Qt::AlignVCenter);
    return item;
}

QString fileDialog(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

void messageBox(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

QkwoTraceModel::QkwoTraceModel(QStandardItemModel *model, QWidget *parentWidget, QChar separator, QObject *parent)
    : QObject(parent),
      m_model(model),
      m_parentWidget(parentWidget),
      m_separator(separator),
      m_saveFile(&fileDialog),
      m_message(&messageBox)
{
}

void QkwoTraceModel::setSaveFileFunction(SaveFileFunction function)
{
    // An empty function brings the real dialog back, so exportTrace() can call m_saveFile without
    // a check.
    m_saveFile = function ? std::move(function) : SaveFileFunction(&fileDialog);
}

void QkwoTraceModel::setMessageFunction(MessageFunction function)
{
    m_message = function ? std::move(function) : MessageFunction(&messageBox);
}

void QkwoTraceModel::trace(QString message)
{
    // Empty parts are dropped, so with a space as separator a run of spaces counts as one.
    const QStringList parts = message.split(m_separator, Qt::SkipEmptyParts);
    QString time;
    QString className;
    QString thread;
    // A line with too few parts stays whole in the message column, with no time, class or thread
    // and therefore no colour.
    QString text = message;
    // A trace line reads "[time] module |thread| - text": the dash is not
    // part of the message.
    if (m_separator == QLatin1Char(' ') && parts.size() >= 5) {
        time = parts.at(0);
        className = parts.at(1);
        thread = parts.at(2);
        // "[t] Reader |7| - port open" has six parts: 0 to 2 fill the columns, 3 is the dash, and
        // 4 and 5 join to "port open".
        text = parts.mid(4).join(QLatin1Char(' '));
    } else if (m_separator == QLatin1Char(';') && parts.size() >= 4) {
        time = parts.at(0);
        className = parts.at(1);
        thread = parts.at(2);
        // There is no dash in this format, so the text starts at part 3; a text that itself held
        // "a;b" comes out as "a b".
        text = parts.mid(3).join(QLatin1Char(' '));
    }

    // The index is the row count before the insertion: the first line gets 00000000, and the
    // numbers tell the order of arrival although the newest row is on top.
    const QList<QStandardItem *> items = {
        makeItem(QStringLiteral("%1").arg(m_model->rowCount(), 8, 10, QLatin1Char('0')), Qt::AlignHCenter),
        makeItem(time, Qt::AlignHCenter),
        makeItem(className, Qt::AlignLeft),
        makeItem(thread, Qt::AlignHCenter),
        makeItem(text, Qt::AlignLeft),
    };

    if (!thread.isEmpty()) {
        const QColor background = colorOf(thread);
        for (QStandardItem *item : items) {
            item->setForeground(QColor(Qt::white));
            item->setBackground(background);
        }
    }

    QStyle *style = QApplication::style();
    // The level is looked for at the start of the text that is left after the cut, not of the
    // whole line.
    if (text.startsWith(QLatin1String("WARNING"))) {
        const QIcon icon = style->standardIcon(QStyle::SP_MessageBoxWarning);
        items.at(IndexColumn)->setIcon(icon);
        items.at(MessageColumn)->setIcon(icon);
    } else if (text.startsWith(QLatin1String("ERROR")) || text.startsWith(QLatin1String("FATAL"))) {
        const QIcon icon = style->standardIcon(QStyle::SP_MessageBoxCritical);
        items.at(IndexColumn)->setIcon(icon);
        items.at(MessageColumn)->setIcon(icon);
    }

    // The item model takes ownership of the items here.
    m_model->insertRow(0, items);
}

QColor QkwoTraceModel::colorOf(const QString &thread)
{
    auto found = m_classColors.constFind(thread);
    if (found != m_classColors.constEnd())
        return found.value();
    // Colours are dealt out in order of first appearance and start over after seven: the eighth
    // thread is dark green again.
    const QColor color = classPalette.at(m_classColors.size() % classPalette.size());
    m_classColors.insert(thread, color);
    return color;
}

void QkwoTraceModel::clear()
{
    // This drops the headings along with the rows, which is why they are set again below.
    m_model->clear();
    m_classColors.clear();
    m_model->setHorizontalHeaderLabels({tr("Index"), tr("Time"), tr("Class"), tr("Thread"), tr("Message")});
}

QString QkwoTraceModel::proposedExportFile()
{
    QString dir = QDir::homePath();
    if (QDir(dir + QStringLiteral("/Eigene Dateien")).exists())
        dir += QStringLiteral("/Eigene Dateien");
    else if (QDir(dir + QStringLiteral("/My Documents")).exists())
        dir += QStringLiteral("/My Documents");
    return dir + QStringLiteral("/Trace_") + QDate::currentDate().toString(Qt::ISODate);
}

void QkwoTraceModel::exportTrace()
{
    const QString fileName =
        m_saveFile(m_parentWidget, tr("Export Trace"), proposedExportFile(), tr("CSV-File (*.csv)"));
    if (fileName.isEmpty())
        return;
    if (!writeExport(fileName)) {
        m_message(QMessageBox::Critical, m_parentWidget, tr("Error"), tr("Could not open file."));
        return;
    }
    m_message(QMessageBox::Information, m_parentWidget, tr("Export"), tr("The trace was successfully exported."));
}

bool QkwoTraceModel::writeExport(const QString &fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArrayLiteral("Time; Class; Thread; Message\n"));
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QStringList fields;
        // The index column is left out; the rows go out as they stand, newest first.
        for (int column = TimeColumn; column <= MessageColumn; ++column)
            fields << m_model->index(row, column).data(Qt::DisplayRole).toString();
        file.write(fields.join(QLatin1Char(';')).toLatin1() + '\n');
    }
    file.close();
    return true;
}
